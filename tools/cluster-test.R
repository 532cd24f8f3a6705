# Run by tools/cluster-test.sh inside the one-node Slurm cluster it starts: a
# real search as Slurm jobs, through future.batchtools and the template the
# package ships. It must equal the search in one process, also when a job
# is cancelled with scancel while the search runs. Exits non-zero on any
# difference.
library(tekrin)
library(future)

check <- function(ok, what) {
  if (!isTRUE(ok)) stop("cluster test failed: ", what, call. = FALSE)
  cat("cluster-test: ok:", what, "\n")
}
# Every number and attribute but the call, which names the plan's arguments
# differently, and the family object, whose functions are closures made
# anew by each call (compared by name and link).
same_search <- function(a, b) {
  same_family <- identical(a$family[c("family", "link")], b$family[c("family", "link")])
  a$call <- b$call <- NULL
  a$family <- b$family <- NULL
  same_family && identical(a, b)
}

set.seed(1)
n <- 2000
X <- matrix(rnorm(n * 60), n, 60, dimnames = list(NULL, sprintf("x%02d", 1:60)))
y <- rbinom(n, 1, plogis(X[, 1] - X[, 2] + 0.5 * X[, 3]))
search <- function() tekrin(X, y, p_max = 3, alpha = 0.5, max_models = Inf, threads = 1)
in_one_process <- search()

template <- system.file("templates", "slurm.tmpl", package = "tekrin")
check(nzchar(template), "the package ships templates/slurm.tmpl")
# (a search this small would fit in this process, whatever the plan: it is
# sent to the jobs all the same, which is what this test is for)
options(future.cache.path = file.path(Sys.getenv("TEKRIN_CLUSTER_DIR"), "registries"),
        tekrin.future_work = 0)
plan(future.batchtools::batchtools_slurm, template = template, workers = 4,
     resources = list(ncpus = 1, memory = 1024, walltime = 600))

started <- proc.time()[["elapsed"]]
on_slurm <- search()
cat(sprintf("cluster-test: the search as Slurm jobs took %.1f s\n",
            proc.time()[["elapsed"]] - started))
check(same_search(on_slurm, in_one_process), "the search on Slurm equals the search in one process")

# A watcher in the background cancels the first job it sees running; the
# search must run that chunk again and still give the same result.
cancelled <- tempfile("cancelled")
watcher <- sprintf(paste(
  "for i in $(seq 600); do job=$(squeue -h -t R -o %%i | head -n 1);",
  "if [ -n \"$job\" ]; then scancel \"$job\" && echo \"$job\" > %s; exit 0; fi;",
  "sleep 0.1; done"), shQuote(cancelled))
system2("bash", c("-c", shQuote(watcher)), wait = FALSE)
again <- search()
check(file.exists(cancelled), "a job was cancelled mid-search")
check(same_search(again, in_one_process), "the search with a cancelled job equals the search in one process")
plan(sequential)
