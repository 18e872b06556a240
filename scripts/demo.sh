#!/usr/bin/env bash
# One-command demo: installs what is needed, builds, starts a private MariaDB
# and the Elasticsearch stand-in on free ports of 127.0.0.1, loads a generated
# sample of 1,200,000 statistics rows with the ERP tables and the two corpus
# folders, runs suggest-rebuild once and shows what landed in the index.
# Everything lives under build/demo/; the servers stop when the script ends.
#
#   bash scripts/demo.sh [rows]        (SUGGEST_BUILD_DIR chooses the build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/e2e-servers.sh

rows="${1:-1200000}"
build="${SUGGEST_BUILD_DIR:-build}"
demo="$build/demo"

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja
cmake --build "$build"

mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
datadir="$demo/mariadb"
cleanup() {
  stop_standin
  bash tools/mariadb/mariadb-test-server.sh stop "$datadir" || true
}
trap cleanup EXIT

echo "== starting MariaDB"
db_port="$(free_port)"
start_mariadb "$datadir" "$db_port" --innodb-buffer-pool-size=512M

echo "== generating and loading the sample"
start_time=$(date +%s.%N)
"$build/tools/sample-data/suggest-sample-data" --out "$demo/sample" --rows "$rows"
mariadb_admin "$datadir" --local-infile=1 <"$demo/sample/load.sql"
echo "loaded in $(awk -v s="$start_time" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"

echo "== starting the Elasticsearch stand-in"
start_standin "$build/tools/es-standin/es-standin" "$demo/es-standin.log"
echo "stand-in on 127.0.0.1:$STANDIN_PORT"

echo "== running suggest-rebuild"
export_run_settings "$datadir" "$db_port" "$STANDIN_PORT" "$demo/sample"
status=0
"$build/suggest-rebuild" >"$demo/run.stdout" 2>"$demo/run.stderr" || status=$?
echo "exit status $status (standard output in $demo/run.stdout, log in $demo/run.stderr)"
echo "-- dictionaries and count:"
grep -E '^(map\[|count=)' "$demo/run.stdout" | cut -c 1-300
echo "-- chunks: $(grep -c ' done\.$' "$demo/run.stdout" || true) done;" \
  "commits: $(grep -c '^commit successfully' "$demo/run.stdout" || true) successful," \
  "$(grep -c '^bulk commit failed' "$demo/run.stdout" || true) failed"
grep -E '^Cost ' "$demo/run.stdout" || true
echo "-- run summary:"
grep 'summary:' "$demo/run.stderr" || tail -n 5 "$demo/run.stderr"

echo "== what landed"
base="http://127.0.0.1:$STANDIN_PORT"
echo "documents: $(curl -s "$base/search_suggest_index/_count")"
curl -s "$base/_standin/dump" >"$demo/documents.ndjson"
echo "a few documents (all of them in $demo/documents.ndjson):"
grep -F -e '"keyword":"gucci 包包"' -e '"keyword":"运动鞋 女"' -e '"keyword":"nike"' \
  -e '"keyword":"年货节"' "$demo/documents.ndjson" || true
awk 'NR % 2 == 0 { print; if (++shown == 3) exit }' "$demo/documents.ndjson"
exit "$status"
