#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The real OpenSearch node's jars and Maven's plugins, fetched from Maven Central into the local
# repository (~/.m2) before the build, so that neither the build's Maven step nor a test downloads.
if command -v mvn >/dev/null 2>&1; then
  mvn -B -q -f tools/real-cluster/pom.xml dependency:go-offline
fi
# The benchmarks are not needed to test; scripts/bench-e2e.sh builds them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUGGEST_BUILD_BENCH=OFF
cmake --build build
cd build
# ctest.log keeps the results for .ci/run, which fails when the real-node tests skipped.
ctest --output-on-failure -j "$(nproc)" --timeout 600 2>&1 | tee ctest.log
