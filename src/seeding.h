// seeding.cpp: R's generator, seeded through R, and the seeded draw.
#ifndef TEKRIN_SEEDING_H
#define TEKRIN_SEEDING_H

#include "tekrin_internal.h"

void seed_generator(unsigned int seed);
void my_set_seed(double seed);
arma::uvec draw_distinct_indices(arma::uword N, arma::uword M);

#endif
