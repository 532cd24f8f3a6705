# Shared by the benchmark scripts; run them from the project root
# (Rscript bench/search.R). Memory figures are the process's peak resident set
# (Linux), which counts C++ allocations that gc() does not see.

reset_peak_memory <- function() {
  invisible(gc())
  # Writing 5 resets the kernel's high-water mark of this process.
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}

peak_memory_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM:", status, value = TRUE)))
  kb / 1024
}

resident_memory_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", status, value = TRUE)))
  kb / 1024
}
