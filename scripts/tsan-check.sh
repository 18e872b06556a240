#!/usr/bin/env bash
# Builds everything with ThreadSanitizer (clang) in build-tsan and runs every
# test, the end-to-end runs of the program included, with scripts/tsan.supp.
# Each process writes its reports to a log of its own; any report fails the
# check, also one from a run whose exit status the test expected anyway.
#   bash scripts/tsan-check.sh [ctest arguments, e.g. -R main_run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSUGGEST_BUILD_BENCH=OFF -DSUGGEST_SANITIZE=thread
cmake --build "$build"

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
chmod 1777 "$logs"  # the runs made as nobody write their reports here too
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp log_path=$logs/tsan halt_on_error=0 second_deadlock_stack=1"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@") || status=$?

reports=("$logs"/tsan.*)
if [ -e "${reports[0]}" ]; then
  for report in "${reports[@]}"; do
    echo "== $report" >&2
    cat "$report" >&2
  done
  echo "ThreadSanitizer reported in ${#reports[@]} processes" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "tests failed under ThreadSanitizer" >&2
  exit "$status"
fi
echo "no ThreadSanitizer report"
