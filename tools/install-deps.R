# Installs from CRAN whatever the package needs to build, test and check that
# is missing or older than another of them requires. Does nothing (and asks no
# repository) when everything is already in place.

wanted <- c("Rcpp", "RcppArmadillo", "fastglm", "future", "parallelly", "progressr", "litedown", "generics",
            "testthat", "future.batchtools")
# The recovery study (bench/recovery.R) compares tekrin with these.
if ("--study" %in% commandArgs(trailingOnly = TRUE)) wanted <- c(wanted, "glmnet", "abess", "L0Learn")
dep_fields <- c("Depends", "Imports", "LinkingTo")

installed <- installed.packages()[, c("Package", "Version", dep_fields), drop = FALSE]
installed <- installed[!duplicated(installed[, "Package"]), , drop = FALSE]
rownames(installed) <- installed[, "Package"]

# "Rcpp (>= 1.0.12), methods" -> data frame of package, operator, version
parse_requirements <- function(fields) {
  entries <- trimws(unlist(strsplit(fields[!is.na(fields)], ",")))
  entries <- entries[nzchar(entries)]
  pattern <- "^([[:alnum:].]+)[[:space:]]*(\\(([<>=]+)[[:space:]]*([^)]+)\\))?.*$"
  data.frame(
    package = sub(pattern, "\\1", entries),
    op = sub(pattern, "\\3", entries),
    version = trimws(sub(pattern, "\\4", entries)),
    stringsAsFactors = FALSE
  )
}

too_old <- function(requirements, versions) {
  has_version <- requirements$op != "" & requirements$package %in% names(versions)
  req <- requirements[has_version, , drop = FALSE]
  ok <- mapply(function(pkg, op, v) {
    do.call(op, list(package_version(versions[[pkg]]), package_version(v)))
  }, req$package, req$op, req$version)
  unique(req$package[!ok])
}

installed_versions <- setNames(installed[, "Version"], rownames(installed))
missing <- setdiff(wanted, names(installed_versions))
stale <- too_old(parse_requirements(installed[intersect(wanted, rownames(installed)), dep_fields]),
                 installed_versions)

if (length(missing) == 0 && length(stale) == 0) {
  message("tekrin: all dependencies are installed")
  quit(save = "no", status = 0)
}

if (is.null(getOption("repos")) || "@CRAN@" %in% getOption("repos")) {
  chooseCRANmirror(ind = 1)
}
available <- available.packages()
base_pkgs <- rownames(installed.packages(priority = "base"))

# Everything the packages to install need, with the versions CRAN's copies ask for.
to_install <- union(missing, stale)
closure <- unique(c(to_install, unlist(tools::package_dependencies(
  to_install, db = available, which = dep_fields, recursive = TRUE))))
closure <- setdiff(intersect(closure, rownames(available)), base_pkgs)
requirements <- parse_requirements(available[closure, dep_fields])
to_install <- union(
  union(to_install, setdiff(closure, names(installed_versions))),
  too_old(requirements, installed_versions)
)

message("tekrin: installing ", paste(to_install, collapse = ", "))
install.packages(to_install, dependencies = NA, Ncpus = max(1L, parallel::detectCores()))

still_missing <- setdiff(wanted, rownames(installed.packages()))
if (length(still_missing) > 0) {
  stop("could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
}
