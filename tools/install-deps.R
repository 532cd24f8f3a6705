# Installs whatever the package needs to build and run (with --tests: to
# test and check too) that is missing, or older than tekrin or another of
# them requires. On Debian, run as root, Debian's prebuilt r-cran-*
# packages come first (seconds instead of compiling for minutes); CRAN's
# source packages fill in the rest and replace those that are too old. Does
# nothing (and asks no repository) when everything is already in place.

arguments <- commandArgs(trailingOnly = TRUE)
for_tests <- "--tests" %in% arguments
wanted <- c("Rcpp", "RcppArmadillo", "future", "parallelly", "progressr", "testthat")
# Only the tests, the vignette and the check use these; fastglm compiles for
# minutes, so `make demo` goes without them.
if (for_tests) {
  wanted <- c(wanted, "cli", "fastglm", "litedown", "generics", "future.batchtools", "rpart", "xml2",
              "lme4", "mgcv", "glmmTMB", "ordinal")
}
# The recovery study (bench/recovery.R) compares tekrin with these.
if ("--study" %in% arguments) wanted <- c(wanted, "glmnet", "abess", "L0Learn")
dep_fields <- c("Depends", "Imports", "LinkingTo")

installed_table <- function() {
  installed <- installed.packages()[, c("Package", "Version", dep_fields), drop = FALSE]
  installed <- installed[!duplicated(installed[, "Package"]), , drop = FALSE]
  rownames(installed) <- installed[, "Package"]
  installed
}
installed <- installed_table()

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

# Debian's prebuilt packages for what is missing, where this is Debian and
# we are root; the names are our own list, never outside input.
from_debian <- function(packages) {
  if (!file.exists("/etc/debian_version") || Sys.info()[["effective_user"]] != "root" ||
      !nzchar(Sys.which("apt-get")) || length(packages) == 0) return(invisible())
  debian <- paste0("r-cran-", tolower(packages))
  if (system2("apt-get", c("update", "-qq"), stdout = FALSE, stderr = FALSE) != 0) return(invisible())
  known <- debian[vapply(debian, function(name) {
    length(suppressWarnings(system2("apt-cache", c("show", "--no-all-versions", name),
                                    stdout = TRUE, stderr = FALSE))) > 0
  }, logical(1))]
  if (length(known) == 0) return(invisible())
  message("tekrin: installing Debian's ", paste(known, collapse = ", "))
  started <- Sys.time()
  system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends", known),
          env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE)
  message(sprintf("tekrin: Debian's packages installed in %.0f s",
                  as.numeric(Sys.time() - started, units = "secs")))
}

# What tekrin's own DESCRIPTION asks of them.
own_requirements <- function() {
  description <- read.dcf("DESCRIPTION", fields = c(dep_fields, if (for_tests) "Suggests"))
  requirements <- parse_requirements(description[1, ])
  requirements[requirements$package != "R", , drop = FALSE]
}

# lme4 built before 1.1-35 can crash with Matrix 1.6 or later, which changed
# the layout lme4 compiled against; Debian's lme4 comes with an older Matrix,
# and then its build is kept (CRAN's compiles for a minute and a half).
lme4_too_old_for_matrix <- function(versions) {
  if (!"lme4" %in% wanted || !all(c("lme4", "Matrix") %in% names(versions))) return(character())
  if (package_version(versions[["lme4"]]) >= "1.1-35" ||
      package_version(versions[["Matrix"]]) < "1.6") return(character())
  "lme4"
}

stale_packages <- function(installed) {
  versions <- setNames(installed[, "Version"], rownames(installed))
  union(too_old(rbind(own_requirements(),
                      parse_requirements(installed[intersect(wanted, rownames(installed)), dep_fields])),
                versions),
        lme4_too_old_for_matrix(versions))
}

use_cran <- function() {
  if (is.null(getOption("repos")) || "@CRAN@" %in% getOption("repos")) chooseCRANmirror(ind = 1)
}
base_pkgs <- rownames(installed.packages(priority = "base"))

# What is missing, with everything it needs, from Debian first.
absent <- setdiff(wanted, rownames(installed))
if (length(absent) > 0 && file.exists("/etc/debian_version")) {
  use_cran()
  needed <- unique(c(absent, unlist(tools::package_dependencies(
    absent, db = available.packages(), which = dep_fields, recursive = TRUE))))
  from_debian(setdiff(needed, c(rownames(installed), base_pkgs)))
}
installed <- installed_table()
installed_versions <- setNames(installed[, "Version"], rownames(installed))
missing <- setdiff(wanted, names(installed_versions))
stale <- stale_packages(installed)

if (length(missing) == 0 && length(stale) == 0) {
  message("tekrin: all dependencies are installed")
  quit(save = "no", status = 0)
}

use_cran()
available <- available.packages()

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
# A newer Matrix installed here asks for a newer lme4 too.
from_cran <- intersect(to_install, rownames(available))
after_install <- installed_versions
after_install[from_cran] <- available[from_cran, "Version"]
to_install <- union(to_install, lme4_too_old_for_matrix(after_install))

message("tekrin: installing ", paste(to_install, collapse = ", "))
# Each package's own C++ files on every core: fastglm's nine files took
# minutes one after another. With several packages at once (Ncpus > 1),
# install.packages() runs each build under a make of its own that clears
# MAKEFLAGS, so the packages go one at a time and each compiles in parallel.
# (the cores this process may run on, as nproc counts them, where the
# system tells)
affinity <- parallel::mcaffinity()
cores <- if (length(affinity)) length(affinity) else max(1L, parallel::detectCores(), na.rm = TRUE)
# An install that was killed leaves its lock behind, and every later install
# of that package then fails; nothing else installs beside this script.
stale_locks <- file.path(.libPaths()[1], paste0("00LOCK-", to_install))
stale_locks <- stale_locks[dir.exists(stale_locks)]
if (length(stale_locks) > 0) {
  message("tekrin: removing the locks of killed installs: ", paste(basename(stale_locks), collapse = ", "))
  unlink(stale_locks, recursive = TRUE)
}
Sys.setenv(MAKEFLAGS = sprintf("-j%d", cores))
# Without debugging information (tools/Makevars.deps), unless the user has
# flags of their own for R's builds.
own_flags <- c(Sys.getenv("R_MAKEVARS_USER"),
               path.expand(c(paste0("~/.R/Makevars-", R.version$platform), "~/.R/Makevars")))
if (!any(nzchar(own_flags) & file.exists(own_flags))) {
  Sys.setenv(R_MAKEVARS_USER = normalizePath("tools/Makevars.deps"))
}
started <- Sys.time()
install.packages(to_install, dependencies = NA, Ncpus = 1)
message(sprintf("tekrin: CRAN's packages installed in %.0f s",
                as.numeric(Sys.time() - started, units = "secs")))

still_missing <- setdiff(wanted, rownames(installed.packages()))
if (length(still_missing) > 0) {
  stop("could not install: ", paste(still_missing, collapse = ", "), call. = FALSE)
}
