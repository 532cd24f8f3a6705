R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install test check demo figures

deps:
	$(RSCRIPT) tools/install-deps.R

install: deps
	$(R) CMD INSTALL --no-multiarch .

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) tools/demo.R

figures: install
	$(RSCRIPT) tools/readme-figures.R

check: deps
	rm -rf check && mkdir check
	cd check && $(R) CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual tekrin_*.tar.gz
