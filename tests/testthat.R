library(testthat)
library(tekrin)

test_check("tekrin")
