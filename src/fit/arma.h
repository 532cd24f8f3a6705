// The matrix library of the fitting layer: Armadillo, as RcppArmadillo
// configures it for R (its BLAS and LAPACK, 32-bit element counts). The
// fitting layer uses its types and R's math library, and touches no R
// object.
#ifndef TEKRIN_FIT_ARMA_H
#define TEKRIN_FIT_ARMA_H

#include <RcppArmadillo.h>

#include "base/conditions.h"

// Out-of-range indices must fail with Armadillo's messages, not read past a
// matrix: R builds with -DNDEBUG, so make sure nobody switched the checks off.
#if defined(ARMA_NO_DEBUG)
#error "tekrin relies on Armadillo's bounds checks; do not define ARMA_NO_DEBUG"
#endif

#endif
