#include "fit/solver.h"

#include "fit/direct.h"
#include "fit/irls.h"

namespace tkr {

NativeFit fit_model(const NativeProblem& problem, const CrossProducts* cross,
                    const std::vector<arma::uword>& numbers, const NativeModel& model,
                    ModelWorkspace& ws, const double* start, std::size_t stride) {
  NativeFit fit(0);
  if (cross != nullptr && cross->fit(problem, numbers, ws, &fit)) return fit;
  if (!fit_direct(problem, model, ws, start, stride, &fit)) {
    fit = fit_general(problem, model, ws, start, stride, false);
  }
  if (fit.fitted && fit.converged && !fit.boundary &&
      !nearly_separated(problem.family, problem.y.memptr(), ws.mu.data(),
                        problem.weights.memptr(), problem.n)) {
    return fit;
  }
  // Short of convergence, or heading for separation (where no estimate is
  // finite), the numbers are where the iterations stopped, which depends on
  // where they started: such a model is fitted again from glm()'s own start
  // along glm()'s own path, so that its estimates, AIC and converged flag
  // are those glm() reports for it.
  return fit_general(problem, model, ws, nullptr, 1, true);
}

}  // namespace tkr
