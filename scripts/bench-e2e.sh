#!/usr/bin/env bash
# End-to-end benchmark: for each N (default 2,000,000) generates N statistics
# rows (about 20 % repeated keywords) into a private MariaDB, runs
# suggest-rebuild against the Elasticsearch stand-in and prints wall time,
# rows and documents per second, CPU time, peak resident memory and wordMap
# bytes per distinct keyword; then the read floor: the mariadb client reading
# the table with --quick, and the same chunk queries run by the client with the
# task's connection cap; and the ratio of the task's wall time to the faster
# floor. It prints figures and never fails on time.
#
#   bash scripts/bench-e2e.sh [N ...]        e.g. bash scripts/bench-e2e.sh 2000000 4000000
# Environment: SUGGEST_BUILD_DIR (default build), SUGGEST_WAREHOUSE_MAX_CONNECTIONS (default 32).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/e2e-servers.sh

sizes=("$@")
((${#sizes[@]})) || sizes=(2000000)
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "usage: $0 [rows ...]" >&2; exit 2; }
done
build="${SUGGEST_BUILD_DIR:-build}"
cap="${SUGGEST_WAREHOUSE_MAX_CONNECTIONS:-32}"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
# The benchmarks as well: scripts/test.sh configures the build without them.
cmake -S . -B "$build" -DSUGGEST_BUILD_BENCH=ON >/dev/null
benchmarks=(keyword_bench indexer_bench standin_ingest_bench)
if cmake --build "$build" --target help | grep -q conversion_compare; then benchmarks+=(conversion_compare); fi
cmake --build "$build" --target suggest-rebuild es-standin suggest-sample-data "${benchmarks[@]}"

mkdir -p "$build/bench-e2e"
work="$(cd "$build/bench-e2e" && pwd)"
datadir="$work/mariadb"
cleanup() {
  stop_standin
  bash tools/mariadb/mariadb-test-server.sh stop "$datadir" || true
  rm -f "$work/client.cnf"
}
trap cleanup EXIT

db_port="$(free_port)"
start_mariadb "$datadir" "$db_port" --innodb-buffer-pool-size=2G --max-connections=500
write_client_options "$datadir" "$db_port" "$work/client.cnf"
client=(mariadb --defaults-file="$work/client.cnf" --quick --batch --skip-column-names tavroDataWarehouse)

now() { date +%s.%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }
# Field of /usr/bin/time -v output by its label.
time_field() { sed -n "s/^[[:space:]]*$1: //p" "$2" | head -n 1; }

for n in "${sizes[@]}"; do
  echo "== N = $n rows"
  t=$(now)
  "$build/tools/sample-data/suggest-sample-data" --out "$work/sample" --rows "$n" --repeat-share 0.2 >/dev/null
  generate_s=$(seconds_since "$t")
  t=$(now)
  mariadb_admin "$datadir" --local-infile=1 <"$work/sample/load.sql"
  load_s=$(seconds_since "$t")
  printf 'sample: generated in %s s, loaded in %s s\n' "$generate_s" "$load_s"

  stop_standin
  start_standin "$build/tools/es-standin/es-standin" "$work/es-standin.log"
  export_run_settings "$datadir" "$db_port" "$STANDIN_PORT" "$work/sample"
  export SUGGEST_WAREHOUSE_MAX_CONNECTIONS="$cap"

  status=0
  t=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$build/suggest-rebuild" >"$work/run.stdout" 2>"$work/run.stderr" || status=$?
  wall_s=$(seconds_since "$t")
  user_s=$(time_field 'User time (seconds)' "$work/time.txt")
  sys_s=$(time_field 'System time (seconds)' "$work/time.txt")
  rss_kb=$(time_field 'Maximum resident set size (kbytes)' "$work/time.txt")
  sent=$(sed -n 's/^commit successfully, len(requests)=\([0-9]*\)$/\1/p' "$work/run.stdout" | awk '{ s += $1 } END { print s + 0 }')
  landed=$(curl -s "http://127.0.0.1:$STANDIN_PORT/search_suggest_index/_count" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
  # The run summary names the keyword map's size, e.g. "wordMap: 1234 keywords, 56789 bytes".
  read -r keywords map_bytes < <(grep -o 'wordMap[^0-9]*[0-9]* keywords*[^0-9]*[0-9]* bytes' "$work/run.stderr" \
    | tail -n 1 | grep -o '[0-9][0-9]*' | tr '\n' ' '; echo) || true

  # The read floor: what the client alone needs to read the same rows.
  t=$(now)
  "${client[@]}" -e "select * from app_search_keyword_year_week_p_day" >/dev/null
  scan_s=$(seconds_since "$t")
  max_id=$("${client[@]}" -e "select max(id) from app_search_keyword_year_week_p_day")
  t=$(now)
  seq 0 10000 "$max_id" | xargs -P "$cap" -I{} "${client[@]}" \
    -e "select * from app_search_keyword_year_week_p_day where id >= {} limit 10000" >/dev/null
  chunks_s=$(seconds_since "$t")

  awk -v n="$n" -v wall="$wall_s" -v user="$user_s" -v sys="$sys_s" -v rss="$rss_kb" \
      -v sent="$sent" -v landed="${landed:-?}" -v kw="${keywords:-}" -v bytes="${map_bytes:-}" \
      -v scan="$scan_s" -v chunks="$chunks_s" -v cap="$cap" -v status="$status" 'BEGIN {
    printf "task: exit status %d\n", status
    printf "  wall time             %10.3f s\n", wall
    printf "  rows per second       %10.0f\n", n / wall
    printf "  documents per second  %10.0f   (%d documents committed, %s in the index)\n", sent / wall, sent, landed
    printf "  CPU time              %10.3f s   (user %.3f s, system %.3f s)\n", user + sys, user, sys
    printf "  peak resident memory  %10.1f MiB\n", rss / 1024
    if (kw > 0) printf "  wordMap               %10.1f bytes per distinct keyword (%d keywords, %d bytes)\n", bytes / kw, kw, bytes
    else        printf "  wordMap               (no size line in the run summary)\n"
    printf "read floor:\n"
    printf "  full scan, --quick    %10.3f s\n", scan
    printf "  chunk queries, -P %-3d %10.3f s\n", cap, chunks
    floor = scan < chunks ? scan : chunks
    printf "  task wall / floor     %10.2f\n", wall / floor
  }'
done
