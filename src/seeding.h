// seeding.cpp: R's generator, seeded through R, and the seeded draw.
#ifndef TEKRIN_SEEDING_H
#define TEKRIN_SEEDING_H

#include "boundary.h"
#include "core/search.h"

void seed_generator(unsigned int seed);
void my_set_seed(double seed);
arma::uvec draw_distinct_indices(arma::uword N, arma::uword M);
// What a search asks of R: its seeded draws from R's own generator, and
// the progress lines of `verbose`.
tkr::SearchHooks r_search_hooks();

#endif
