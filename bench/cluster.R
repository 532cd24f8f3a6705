# A search of a few million models as Slurm jobs on the one-node cluster
# that `make cluster-bench` starts on this machine, against the same search
# in one process: for each size of chunk, the jobs submitted, the wall time
# per job and the overhead. It chose the default size of a chunk under a
# batchtools plan (`batch_chunk_work` in R/parallel.R). Run with
#   make cluster-bench
library(tekrin)
library(future)
options(width = 120)

set.seed(1)
n <- 100
p <- 250
X <- matrix(rnorm(n * p), n, p)
y <- rbinom(n, 1, plogis(X[, 1] - X[, 2]))
cores <- parallelly::availableCores()
search <- function(threads) {
  tekrin(X, y, p_max = 3, alpha = 1, max_models = Inf, refine = FALSE, threads = threads)
}
models <- choose(p, 1:3)
elapsed <- function(expr) system.time(expr)[["elapsed"]]

one_process <- elapsed(search(cores))
cat(sprintf("%s models (every model of up to 3 of %d variables, n = %d)\n",
            format(sum(models), big.mark = ","), p, n))
cat(sprintf("one process, %d threads: %.1f s\n\n", cores, one_process))

template <- system.file("templates", "slurm.tmpl", package = "tekrin")
options(future.cache.path = file.path(Sys.getenv("TEKRIN_CLUSTER_DIR"), "registries"))
plan(future.batchtools::batchtools_slurm, template = template,
     resources = list(ncpus = 1, walltime = 3600))
rows <- list()
for (work in c(5e6, 2e7, 5e7, 2e8)) {
  chunk <- ceiling(work / n)
  options(tekrin.chunk_models = chunk)
  jobs <- sum(vapply(models, function(m) length(tekrin:::chunk_rows(m, nbrOfWorkers(), chunk)),
                     integer(1)))
  seconds <- elapsed(search(1))
  rows[[length(rows) + 1]] <- data.frame(
    `rows x models per job` = format(work, big.mark = ",", scientific = FALSE),
    `models per job` = format(chunk, big.mark = ",", scientific = FALSE), jobs = jobs,
    seconds = round(seconds, 1), `seconds per job (x cores)` = round(seconds * cores / jobs, 1),
    overhead = sprintf("%.2fx", seconds / one_process), check.names = FALSE)
}
plan(sequential)
print(do.call(rbind, rows), row.names = FALSE)
