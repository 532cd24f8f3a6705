# The C++ tests of the search core and the linear algebra (src/tests/),
# run through testthat's Catch.
run_cpp_tests("tekrin")
