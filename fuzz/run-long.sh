#!/bin/sh
# Longer fuzzing than the test run's: builds the fuzz preset and runs every target for
# SECONDS each (default 600), keeping each one's corpus in build/fuzz/fuzz/corpus/.
# Findings are written to build/fuzz/fuzz/ (crash-*, leak-*, timeout-*).
# Usage: fuzz/run-long.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/setup
scripts/build fuzz
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  seeds=fuzz/seeds/${name%_fuzz}
  [ "$name" = "settings_file_fuzz" ] && seeds=fuzz/seeds/settings
  mkdir -p "build/fuzz/fuzz/corpus/$name"
  echo "== $name for $seconds s"
  "$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/fuzz/ "build/fuzz/fuzz/corpus/$name" "$seeds" 2>&1 | tail -3 || status=1
done
exit $status
