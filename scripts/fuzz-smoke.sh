#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each briefly.
#   bash scripts/fuzz-smoke.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSUGGEST_BUILD_FUZZ=ON -DSUGGEST_BUILD_TESTS=OFF -DSUGGEST_BUILD_BENCH=OFF
targets=(fuzz_clean_keyword fuzz_word_json fuzz_conversion_config fuzz_conversion_dictionary
         fuzz_corpus_lines fuzz_bulk_reply fuzz_nodes_info fuzz_cluster_root fuzz_index_settings)
cmake --build "$build" --target "${targets[@]}"

seeds="$PWD/fuzz/seeds"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/fuzz/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t (${seconds} s)"
  if ! (cd "$build/fuzz" && "./$t" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$t" "$seeds/$t" 2>"$t.log"); then
    tail -n 40 "$build/fuzz/$t.log" >&2
    failed+=("$t")
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$build/fuzz/$t.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
