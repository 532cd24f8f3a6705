R ?= R
RSCRIPT ?= Rscript
SANITIZE_LIBRARY := $(CURDIR)/.sanitize/library
SANITIZE_REPORTS := $(CURDIR)/.sanitize/reports
VALGRIND_REPORTS := $(CURDIR)/.valgrind

.PHONY: deps test-deps system-deps install test torture check demo figures sanitize valgrind cluster-test \
  cluster-bench

# Every core for each package's own compiles (R CMD INSTALL runs $MAKE).
CORES := $(shell nproc 2>/dev/null || echo 2)
# timed COMMAND: runs it and says how long it took (failing when it fails).
timed = started=$$(date +%s) && $(1) && echo "tekrin: $(2) took $$(( $$(date +%s) - started )) s"

deps:
	@$(call timed,$(RSCRIPT) tools/install-deps.R,installing the dependencies)

# What only the tests, the vignette and the check use (fastglm and lme4 among them).
test-deps:
	@$(call timed,$(RSCRIPT) tools/install-deps.R --tests,installing what the tests use)

# Installed once per change of the sources: test, torture and the cluster
# test share one build (a build takes minutes). Every core compiles.
PACKAGE_SOURCES := DESCRIPTION NAMESPACE cleanup $(wildcard R/*.R src/*.cpp src/*.h src/*/*.cpp src/*/*.h src/Makevars* inst/templates/*)

install: deps .installed

.installed: $(PACKAGE_SOURCES)
	@$(call timed,env MAKE="make -j$(CORES)" $(R) CMD INSTALL --preclean --no-multiarch .,building tekrin)
	touch .installed

# The files run in parallel, a process per core (testthat's own runner):
# on two cores the suite takes three quarters of its time in one process.
# torture, sanitize and valgrind run them in one process, under the tools
# they are run for.
test: test-deps install
	@$(call timed,env TESTTHAT_PARALLEL=true TESTTHAT_CPUS=$(CORES) $(RSCRIPT) tools/run-tests.R,the test suite)

# The multi-minute stress runs (gctorture() and the like) that `make test`
# skips.
torture: test-deps install
	TEKRIN_TORTURE=true $(RSCRIPT) tools/run-tests.R

# A one-node Slurm cluster on this host (run as root; Slurm and munge come
# from Debian when missing), a real search run on it as Slurm jobs through
# the package's template, and every daemon it started stopped again.
cluster-test: test-deps install
	bash tools/cluster-test.sh

# bench/cluster.R on the same one-node cluster.
cluster-bench: test-deps install
	bash tools/cluster-test.sh bench/cluster.R

demo: install
	@$(call timed,$(RSCRIPT) tools/demo.R,the demo)

figures: install
	$(RSCRIPT) tools/readme-figures.R

# R CMD check --as-cran wants qpdf to check the size of PDFs, and
# checkbashisms (Debian's devscripts) to check the cleanup script.
system-deps:
	command -v qpdf >/dev/null || (apt-get update -qq && apt-get install -y -qq qpdf)
	command -v checkbashisms >/dev/null || (apt-get update -qq && \
	  apt-get install -y -qq --no-install-recommends devscripts)

# R CMD check --as-cran on the built tarball. It passes only when the check
# ran to its end: a "Status:" line with no ERROR or WARNING. The check asks
# nothing of the network but the package repository (no URL or time-server
# lookups), so it runs where only the registry is reachable.
# The build (for the vignette) and the check install tekrin on every core.
CHECK_ENV = _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false MAKE="make -j$(CORES)"

check: test-deps system-deps
	rm -rf check && mkdir check
	cd check && MAKE="make -j$(CORES)" $(R) CMD build .. > build.log 2>&1 || (cat build.log; exit 1)
	cd check && $(CHECK_ENV) $(R) CMD check --as-cran --no-manual tekrin_*.tar.gz > check.log 2>&1; \
	  cat check.log
	tools/check-status.sh check/check.log

# The package built with ASan and UBSan into a private library, and the test
# suite and the stress searches (millions of models) run against it with the
# ASan runtime preloaded; any report fails.
sanitize: test-deps
	rm -rf .sanitize && mkdir -p $(SANITIZE_LIBRARY) $(SANITIZE_REPORTS)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.sanitize $(R) CMD INSTALL --preclean --no-multiarch \
	  --no-test-load --library=$(SANITIZE_LIBRARY) .
	R_LIBS=$(SANITIZE_LIBRARY) LD_PRELOAD=$$(gcc -print-file-name=libasan.so) \
	  ASAN_OPTIONS=detect_leaks=0:log_path=$(SANITIZE_REPORTS)/asan \
	  UBSAN_OPTIONS=print_stacktrace=1:log_path=$(SANITIZE_REPORTS)/ubsan \
	  $(RSCRIPT) tools/run-tests.R
	R_LIBS=$(SANITIZE_LIBRARY) LD_PRELOAD=$$(gcc -print-file-name=libasan.so) \
	  ASAN_OPTIONS=detect_leaks=0:log_path=$(SANITIZE_REPORTS)/asan \
	  UBSAN_OPTIONS=print_stacktrace=1:log_path=$(SANITIZE_REPORTS)/ubsan \
	  $(RSCRIPT) tools/stress.R
	tools/check-reports.sh $(SANITIZE_REPORTS)

# The test suite under valgrind memcheck; any error fails. (Processes the
# tests start through a shell leave logs without a summary: they ran nothing
# of the package.)
valgrind: test-deps install
	rm -rf $(VALGRIND_REPORTS) && mkdir -p $(VALGRIND_REPORTS)
	$(R) -d "valgrind --error-exitcode=1 --log-file=$(VALGRIND_REPORTS)/memcheck.%p" --vanilla -f tools/run-tests.R
	! grep -H "ERROR SUMMARY: [1-9]" $(VALGRIND_REPORTS)/memcheck.*
