# Draws the README's figures from the demo's simulated search (`make figures`).
library(tekrin)

source(file.path("tools", "simulated-problem.R"))
simulated <- simulated_problem()
search <- tekrin(simulated$X, simulated$y, p_max = 4, alpha = 0.05)

for (view in c("aic", "importance")) {
  grDevices::png(file.path("man", "figures", paste0("README-", view, ".png")),
                 width = 640, height = 480, res = 96)
  plot(search, which = view)
  grDevices::dev.off()
}
