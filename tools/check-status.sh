#!/usr/bin/env bash
# Passes when the R CMD check log ends in a Status line free of ERROR and
# WARNING; fails when the check stopped early (no Status line) or found one.
set -euo pipefail
log=$1
status=$(grep -E "^Status: " "$log" || true)
if [ -z "$status" ]; then
  echo "R CMD check did not run to its end: $log has no Status line" >&2
  exit 1
fi
if grep -qE "^\* .*\.\.\. *(\[.*\] *)?(ERROR|WARNING)" "$log" || echo "$status" | grep -qE "ERROR|WARNING"; then
  echo "R CMD check: $status" >&2
  exit 1
fi
echo "R CMD check: $status"
