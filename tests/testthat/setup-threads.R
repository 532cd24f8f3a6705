# Searches in the tests use at most two threads, whatever the machine has.
options(tekrin.threads = min(2L, parallelly::availableCores()))
