# Shared by the benchmark scripts; run them from the project root
# (Rscript bench/search.R). Memory figures are the process's peak resident set
# (Linux), which counts C++ allocations that gc() does not see.

reset_peak_memory <- function() {
  invisible(gc())
  # Writing 5 resets the kernel's high-water mark of this process.
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}

# A memory figure of /proc/self/status (VmHWM: peak, VmRSS: now) in MB.
status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}
peak_memory_mb <- function() status_mb("VmHWM")
resident_memory_mb <- function() status_mb("VmRSS")
