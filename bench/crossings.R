# Which source files one native search runs through, and how often it
# crosses between R and C++: the package is built with line coverage (covr,
# which builds C++ with gcov), one formula search is run, and the lines
# executed are counted per file. R -> C++ crossings are the `.Call`s of
# R/RcppExports.R; C++ -> R crossings are calls of R functions from C++
# (Rcpp::Function objects), found as the executed C++ lines that call one.
# Run from the project root (a few minutes: the package is rebuilt):
#   Rscript bench/crossings.R
# covr is not a dependency of the package: install it to run this script.
if (!requireNamespace("covr", quietly = TRUE)) stop("bench/crossings.R needs the covr package")

# The search, with a counter on each routine R calls in C++ (the wrappers
# Rcpp writes in R/RcppExports.R), written to `calls_file`.
calls_file <- tempfile(fileext = ".rds")
search_code <- substitute({
  options(tekrin.threads = 1)
  namespace <- asNamespace("tekrin")
  wrappers <- grep("^[.]", ls(namespace, all.names = TRUE), value = TRUE)
  wrappers <- wrappers[vapply(wrappers, function(w) {
    any(grepl(".Call(", deparse(get(w, namespace)), fixed = TRUE))
  }, logical(1))]
  calls <- new.env()
  for (w in wrappers) {
    assign(w, 0, envir = calls)
    trace(w, tracer = substitute(assign(W, get(W, envir = E) + 1, envir = E),
                                 list(W = w, E = calls)), where = namespace, print = FALSE)
  }
  boston <- MASS::Boston
  invisible(suppressMessages(tekrin::tekrin(medv ~ ., data = boston, family = gaussian(),
                                            alpha = 0.3, p_max = 4, max_models = 200)))
  saveRDS(unlist(as.list(calls, all.names = TRUE)), FILE)
}, list(FILE = calls_file))
coverage <- covr::package_coverage(".", type = "none", code = deparse(search_code),
                                   quiet = TRUE, clean = TRUE)
lines <- covr::tally_coverage(coverage, by = "line")
lines <- lines[lines$value > 0, ]
lines$file <- sub("^.*/(R|src)/", "\\1/", lines$filename)
files <- sort(unique(lines$file))
all_files <- c(file.path("R", list.files("R", pattern = "[.]R$")),
               file.path("src", list.files("src", pattern = "[.](cpp|h)$")))

source_line <- function(file, line) readLines(file)[line]
lines$text <- mapply(source_line, lines$file, lines$line)
r_to_cpp <- readRDS(calls_file)
# A C++ line that calls an R function: an Rcpp::Function held as a member or
# made on the spot, called with arguments.
calls_r <- grepl("fitter_\\(variables|Rcpp::Function\\([^()]*(\\(\\))?\\)\\(|\\bguard\\(",
                 lines$text) & startsWith(lines$file, "src/") & !grepl("^\\s*//", lines$text)
cpp_to_r <- sum(lines$value[calls_r])

cat(sprintf("files crossed by one native formula search: %d of %d\n", length(files),
            length(all_files)))
cat(paste0("  ", files, collapse = "\n"), "\n")
cat(sprintf("R -> C++ crossings (.Call): %d\n", sum(r_to_cpp)))
print(r_to_cpp[r_to_cpp > 0])
cat(sprintf("C++ -> R crossings (R functions called from C++): %d\n", cpp_to_r))
print(lines[calls_r, c("file", "line", "value", "text")], row.names = FALSE)
