#!/usr/bin/env bash
# Fails when a sanitizer left a report in the given folder.
set -euo pipefail
reports=$(find "$1" -type f -size +0 2>/dev/null || true)
if [ -n "$reports" ]; then
  for report in $reports; do
    echo "== $report"
    head -60 "$report"
  done
  echo "reports found: see above" >&2
  exit 1
fi
echo "no reports in $1"
