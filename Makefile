R ?= R
RSCRIPT ?= Rscript
SANITIZE_LIBRARY := $(CURDIR)/.sanitize/library
SANITIZE_REPORTS := $(CURDIR)/.sanitize/reports
VALGRIND_REPORTS := $(CURDIR)/.valgrind

.PHONY: deps system-deps install test check demo figures sanitize valgrind

deps:
	$(RSCRIPT) tools/install-deps.R

install: deps
	$(R) CMD INSTALL --preclean --no-multiarch .

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) tools/demo.R

figures: install
	$(RSCRIPT) tools/readme-figures.R

# R CMD check --as-cran wants qpdf to check the size of PDFs; Debian has it.
system-deps:
	command -v qpdf >/dev/null || (apt-get update -qq && apt-get install -y -qq qpdf)

# R CMD check --as-cran on the built tarball; any ERROR or WARNING fails.
check: deps system-deps
	rm -rf check && mkdir check
	cd check && $(R) CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual tekrin_*.tar.gz | tee check.log
	! grep -E "^\* .*\.\.\. *(\[.*\] *)?(ERROR|WARNING)|^Status: .*(ERROR|WARNING)" check/check.log

# The package built with ASan and UBSan into a private library, and the test
# suite run against it with the ASan runtime preloaded; any report fails.
sanitize: deps
	rm -rf .sanitize && mkdir -p $(SANITIZE_LIBRARY) $(SANITIZE_REPORTS)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.sanitize $(R) CMD INSTALL --preclean --no-multiarch \
	  --no-test-load --library=$(SANITIZE_LIBRARY) .
	R_LIBS=$(SANITIZE_LIBRARY) LD_PRELOAD=$$(gcc -print-file-name=libasan.so) \
	  ASAN_OPTIONS=detect_leaks=0:log_path=$(SANITIZE_REPORTS)/asan \
	  UBSAN_OPTIONS=print_stacktrace=1:log_path=$(SANITIZE_REPORTS)/ubsan \
	  $(RSCRIPT) tools/run-tests.R
	tools/check-reports.sh $(SANITIZE_REPORTS)

# The test suite under valgrind memcheck; any error fails. (Processes the
# tests start through a shell leave logs without a summary: they ran nothing
# of the package.)
valgrind: install
	rm -rf $(VALGRIND_REPORTS) && mkdir -p $(VALGRIND_REPORTS)
	$(R) -d "valgrind --error-exitcode=1 --log-file=$(VALGRIND_REPORTS)/memcheck.%p" --vanilla -f tools/run-tests.R
	! grep -H "ERROR SUMMARY: [1-9]" $(VALGRIND_REPORTS)/memcheck.*
