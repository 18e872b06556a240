#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The benchmarks are not needed to test; scripts/bench-e2e.sh builds them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUGGEST_BUILD_BENCH=OFF
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
