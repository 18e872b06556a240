#!/usr/bin/env bash
# One-command demo: installs what is needed, builds, starts a private MariaDB
# and the Elasticsearch stand-in on free ports of 127.0.0.1, loads a generated
# sample of 1,200,000 statistics rows with the ERP tables and the two corpus
# folders, runs suggest-rebuild twice (an upsert run into the index, then a
# rebuild behind the alias), shows what landed and what the search box offers
# for a few prefixes of the sample.
# Everything lives under build/demo/. Without --keep the servers stop when the
# script ends and the large files (the sample, the database, the documents'
# dump) are deleted; with --keep the servers go on running and the script
# prints the commands to try and to stop them.
#
#   bash scripts/demo.sh [--keep] [rows]   (SUGGEST_BUILD_DIR chooses the build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/e2e-servers.sh

keep=""
if [[ "${1:-}" == "--keep" ]]; then
  keep=yes
  shift
fi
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
  [[ -n "$keep" ]] && return
  stop_standin
  bash tools/mariadb/mariadb-test-server.sh stop "$datadir" || true
  # The large files: the sample (a few hundred MB with its load file), the
  # database that holds it, the documents' dump. The logs stay.
  rm -rf "$demo/sample" "$datadir" "$demo/documents.ndjson" "$demo/settings.sh"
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
export_run_settings "$datadir" "$db_port" "$STANDIN_PORT" "$demo/sample"
base="http://127.0.0.1:$STANDIN_PORT"

# run_demo NAME: one run of suggest-rebuild, its output in NAME.stdout and
# NAME.stderr; sets status.
status=0
run_demo() {
  local name="$1" run_status=0
  "$build/suggest-rebuild" >"$demo/$name.stdout" 2>"$demo/$name.stderr" || run_status=$?
  echo "exit status $run_status (standard output in $demo/$name.stdout, log in $demo/$name.stderr)"
  ((run_status == 0)) || status=$run_status
}

echo "== running suggest-rebuild: an upsert run into search_suggest_index"
run_demo upsert
echo "-- dictionaries and count:"
grep -E '^(map\[|count=)' "$demo/upsert.stdout" | cut -c 1-300
echo "-- chunks: $(grep -c ' done\.$' "$demo/upsert.stdout" || true) done;" \
  "commits: $(grep -c '^commit successfully' "$demo/upsert.stdout" || true) successful," \
  "$(grep -c '^bulk commit failed' "$demo/upsert.stdout" || true) failed"
grep -E '^Cost ' "$demo/upsert.stdout" || true
echo "-- run summary:"
grep 'summary:' "$demo/upsert.stderr" || tail -n 5 "$demo/upsert.stderr"

echo "== what landed"
echo "documents: $(curl -s "$base/search_suggest_index/_count")"
curl -s "$base/_standin/dump" >"$demo/documents.ndjson"
echo "a few documents:"
grep -F -e '"keyword":"gucci 包包"' -e '"keyword":"运动鞋 女"' -e '"keyword":"nike"' \
  -e '"keyword":"年货节"' "$demo/documents.ndjson" || true
awk 'NR % 2 == 0 { print; if (++shown == 3) exit }' "$demo/documents.ndjson"

echo "== running suggest-rebuild again: a rebuild behind the alias search_suggest_index"
SUGGEST_INDEX_MODE=rebuild run_demo rebuild
grep 'rebuild: ' "$demo/rebuild.stderr" || tail -n 5 "$demo/rebuild.stderr"
echo "indices: $(curl -s "$base/_cat/indices/search_suggest_index*?h=index,docs.count" | tr '\n' ' ')"
echo "alias: $(curl -s "$base/_alias/search_suggest_index")"

echo "== what the search box offers (suggest-rebuild suggest PREFIX: keyword, pinyin, rank)"
for prefix in "gucci b" "运动鞋" "yundong" "nian"; do
  echo "-- suggest '$prefix'"
  "$build/suggest-rebuild" suggest "$prefix" --size 5 || true
done

if [[ -n "$keep" ]]; then
  {
    echo "# The demo's settings: source this file, then run suggest-rebuild again."
    echo "export SUGGEST_WAREHOUSE_HOST=127.0.0.1 SUGGEST_WAREHOUSE_PORT=$db_port SUGGEST_WAREHOUSE_USER=suggest"
    echo "export SUGGEST_WAREHOUSE_PASSWORD_FILE=$datadir/suggest.password"
    echo "export SUGGEST_ERP_HOST=127.0.0.1 SUGGEST_ERP_PORT=$db_port SUGGEST_ERP_USER=suggest"
    echo "export SUGGEST_ERP_PASSWORD_FILE=$datadir/suggest.password"
    echo "export SUGGEST_ES_URL=$base"
    echo "export SUGGEST_MANUAL_FOLDER=$demo/sample/manual SUGGEST_SENSITIVE_FOLDER=$demo/sample/sensitive"
  } >"$demo/settings.sh"
  cat <<EOF
== the servers keep running (--keep)
MariaDB on 127.0.0.1:$db_port (data in $datadir), the stand-in on $base (pid $STANDIN_PID).
Try:
  source $demo/settings.sh
  $build/suggest-rebuild suggest 'gucci' --size 20
  $build/suggest-rebuild --check
  SUGGEST_INDEX_MODE=rebuild $build/suggest-rebuild >/dev/null   # another generation; the alias moves to it
  curl -s '$base/_cat/indices?v'
  curl -s '$base/_alias/search_suggest_index'
  mariadb --no-defaults --socket=$datadir/mysqld.sock -u $(id -un) tavroDataWarehouse
Stop them and delete the large files:
  kill $STANDIN_PID; bash tools/mariadb/mariadb-test-server.sh stop $datadir
  rm -rf $demo/sample $datadir $demo/documents.ndjson
EOF
fi
exit "$status"
