#!/usr/bin/env bash
# End-to-end benchmark. For each N (default 2,000,000 and 8,000,000) it
# generates N statistics rows (about 20 % repeated keywords) into a private
# MariaDB and prints, in one run:
#   - the path floor: the count query and the chunk queries (10,000 ids each,
#     as many at a time as the task's connection cap) timed with the mariadb
#     client, and their sum;
#   - the task against the Elasticsearch stand-in in counting mode (it counts
#     ids and answers items, nothing more): wall time and its ratio to the
#     floor, the program's own "Cost" beside it, CPU per row, peak resident
#     memory and what made it up at the program's highest reading of its own
#     (batch bodies, request lists, wordMap, early chunk reads, the rest),
#     the batches' own peak against their limit, wordMap bytes per keyword;
#   - the stand-in's own capacity in counting mode, measured in the same run.
# Then the same on a table of short keywords, three to five Latin letters
# (SUGGEST_BENCH_SHORT_ROWS rows, default 2,000,000), where the rows' own work
# is least and start-up and exit weigh most.
# Then the same task against a stand-in that takes only 20,000 documents a
# second (SUGGEST_BENCH_SLOW_ROWS rows, default 1,100,000), with its peak
# memory beside that of a fast run of the same rows.
# Then bulk bodies plain and gzip'd (SUGGEST_ES_COMPRESSION), against a
# stand-in that stores what it is sent and answers as a cluster does
# (SUGGEST_BENCH_LINK_ROWS rows, default 1,100,000): on loopback, for the CPU
# per row, and through a relay that paces each direction to 100 Mbit/s (a
# cluster in another region, a managed service), for documents per second
# and the bytes on the wire each way.
# Targets, reported and never enforced: wall within 1.25 x the floor on
# 2,000,000 rows; CPU at most 2.5 us a row; 8,000,000 rows in at most 4.2 x the
# time of 2,000,000; peak memory at most 256 MiB on 2,000,000 rows and 320 MiB
# on 8,000,000; with a slow cluster, a peak within 5 % of the fast one's; gzip
# at least 3 x the documents per second of plain bodies through the link, and
# no more than 15 % more CPU per row on loopback.
#
#   bash scripts/bench-e2e.sh [N ...]
#   bash scripts/bench-e2e.sh --link-only     (the plain and gzip'd runs alone)
# Each size is measured in SUGGEST_BENCH_ROUNDS rounds (default 3) of floor then task, once the
# server has written out what the load left dirty; the medians close the size's figures.
# Environment: SUGGEST_BUILD_DIR (default build), SUGGEST_WAREHOUSE_MAX_CONNECTIONS (default 32),
# SUGGEST_BENCH_SLOW_ROWS (0 skips the slow-cluster run), SUGGEST_BENCH_ROUNDS (default 3),
# SUGGEST_BENCH_LINK_ROWS (0 skips the plain and gzip'd runs), SUGGEST_BENCH_LINK_MBIT (default 100),
# SUGGEST_BENCH_SHORT_ROWS (0 skips the table of short keywords).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/e2e-servers.sh

link_only=0
if [[ "${1:-}" == "--link-only" ]]; then
  link_only=1
  shift
fi
sizes=("$@")
((${#sizes[@]})) || sizes=(2000000 8000000)
((link_only == 0)) || sizes=()
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "usage: $0 [rows ...]" >&2; exit 2; }
done
build="${SUGGEST_BUILD_DIR:-build}"
cap="${SUGGEST_WAREHOUSE_MAX_CONNECTIONS:-32}"
slow_rows="${SUGGEST_BENCH_SLOW_ROWS:-1100000}"
((link_only == 0)) || slow_rows=0
link_rows="${SUGGEST_BENCH_LINK_ROWS:-1100000}"
short_rows="${SUGGEST_BENCH_SHORT_ROWS:-2000000}"
((link_only == 0)) || short_rows=0
link_mbit="${SUGGEST_BENCH_LINK_MBIT:-100}"
rounds="${SUGGEST_BENCH_ROUNDS:-3}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "SUGGEST_BENCH_ROUNDS must be a whole number of at least 1" >&2; exit 2; }

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
# The benchmarks as well: scripts/test.sh configures the build without them.
cmake -S . -B "$build" -DSUGGEST_BUILD_BENCH=ON >/dev/null
benchmarks=(keyword_bench indexer_bench standin_ingest_bench word_map_bench paced_relay)
if cmake --build "$build" --target help | grep -q conversion_compare; then benchmarks+=(conversion_compare); fi
cmake --build "$build" --target suggest-rebuild es-standin suggest-sample-data "${benchmarks[@]}"

mkdir -p "$build/bench-e2e"
work="$(cd "$build/bench-e2e" && pwd)"
datadir="$work/mariadb"
cleanup() {
  stop_relay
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

echo "machine: $(nproc) cores, connection cap $cap"

# The paced link: start_relay <target port> <Mbit/s> sets RELAY_PID and
# RELAY_PORT; stop_relay sets RELAY_UP and RELAY_DOWN, the bytes it carried
# towards the cluster and back.
RELAY_PID=""
start_relay() {
  "$build/bench/paced_relay" --target-port "$1" --mbit-per-second "$2" >"$work/relay.log" 2>&1 &
  RELAY_PID=$!
  RELAY_PORT="$(listening_port "$work/relay.log" paced_relay "$RELAY_PID" "the relay")"
}
stop_relay() {
  if [[ -n "${RELAY_PID:-}" ]]; then
    kill "$RELAY_PID" 2>/dev/null || true
    wait "$RELAY_PID" 2>/dev/null || true
    RELAY_PID=""
    RELAY_UP=$(sed -n 's/^upstream \([0-9]*\) bytes$/\1/p' "$work/relay.log")
    RELAY_DOWN=$(sed -n 's/^downstream \([0-9]*\) bytes$/\1/p' "$work/relay.log")
  fi
}

if ((link_only == 0)); then
  # The stand-in's own capacity in counting mode: 50 connections sending 5 MB bulk bodies.
  start_standin "$build/tools/es-standin/es-standin" "$work/es-standin.log" --counting
  sink_rate=$(SUGGEST_STANDIN_URL="http://127.0.0.1:$STANDIN_PORT" "$build/bench/standin_ingest_bench" 50 4 \
    | sed -n 's/^  rate: \([0-9]*\) docs\/s.*/\1/p')
  stop_standin
  printf 'sink: stand-in in counting mode takes %s actions/s\n' "${sink_rate:-?}"
fi

load_sample() {  # load_sample <rows> [suggest-sample-data options...]
  local n="$1" t
  shift
  t=$(now)
  "$build/tools/sample-data/suggest-sample-data" --out "$work/sample" --rows "$n" --repeat-share 0.2 "$@" >/dev/null
  mariadb_admin "$datadir" --local-infile=1 <"$work/sample/load.sql"
  printf 'sample: %d rows generated and loaded in %s s\n' "$n" "$(seconds_since "$t")"
}

# A server just loaded writes its dirty pages out for a while: measured
# meanwhile, the floor and the task would time its page cleaner as well.
settle_server() {
  local i dirty
  mariadb_admin "$datadir" -e "SET GLOBAL innodb_max_dirty_pages_pct = 0"
  for ((i = 0; i < 600; i++)); do
    dirty=$(mariadb_admin "$datadir" -N -e "SHOW GLOBAL STATUS LIKE 'Innodb_buffer_pool_pages_dirty'" | awk '{ print $2 }')
    [[ "${dirty:-0}" -eq 0 ]] && break
    sleep 0.1
  done
  mariadb_admin "$datadir" -e "SET GLOBAL innodb_max_dirty_pages_pct = 90"
}

# The median of its arguments (numbers).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The path floor: the count query, then the chunk queries with the task's cap.
measure_floor() {
  local t
  t=$(now)
  "${client[@]}" -e "select count(*),max(id) from app_search_keyword_year_week_p_day" >/dev/null
  count_s=$(seconds_since "$t")
  max_id=$("${client[@]}" -e "select max(id) from app_search_keyword_year_week_p_day")
  t=$(now)
  seq 0 10000 "$max_id" | xargs -P "$cap" -I{} "${client[@]}" \
    -e "select * from app_search_keyword_year_week_p_day where id >= {} limit 10000" >/dev/null
  chunks_s=$(seconds_since "$t")
}

# run_task <label> <rows> [stand-in options...]: one run of the task; prints its figures.
run_task() {
  local label="$1" n="$2" status=0 t
  shift 2
  stop_standin
  start_standin "$build/tools/es-standin/es-standin" "$work/es-standin.log" --counting "$@"
  export_run_settings "$datadir" "$db_port" "$STANDIN_PORT" "$work/sample"
  export SUGGEST_WAREHOUSE_MAX_CONNECTIONS="$cap"
  t=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$build/suggest-rebuild" >"$work/run.stdout" 2>"$work/run.stderr" || status=$?
  wall_s=$(seconds_since "$t")
  local user_s sys_s rss_kb sent landed keywords map_bytes cost_ms
  user_s=$(time_field 'User time (seconds)' "$work/time.txt")
  sys_s=$(time_field 'System time (seconds)' "$work/time.txt")
  rss_kb=$(time_field 'Maximum resident set size (kbytes)' "$work/time.txt")
  sent=$(sed -n 's/^commit successfully, len(requests)=\([0-9]*\)$/\1/p' "$work/run.stdout" | awk '{ s += $1 } END { print s + 0 }')
  landed=$(curl -s "http://127.0.0.1:$STANDIN_PORT/search_suggest_index/_count" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
  # The run summary names the keyword map's size: "wordMap 1234 keywords, 56789 bytes".
  read -r keywords map_bytes < <(grep -o 'wordMap[^0-9]*[0-9]* keywords*[^0-9]*[0-9]* bytes' "$work/run.stderr" \
    | tail -n 1 | grep -o '[0-9][0-9]*' | tr '\n' ' '; echo) || true
  cost_ms=$(sed -n 's/^Cost \([0-9]*\) ms$/\1/p' "$work/run.stdout" | tail -n 1)
  # What the program's highest reading of its own memory held, and the
  # batches' peak against their limit (run summary lines).
  local highest batches
  highest=$(sed -n 's/.*summary: memory at its highest: resident \([0-9]*\) bytes, of them batch bodies \([0-9]*\), request lists \([0-9]*\), wordMap \([0-9]*\), early chunk reads \([0-9]*\)$/\1 \2 \3 \4 \5/p' "$work/run.stderr" | tail -n 1)
  batches=$(sed -n 's/.*summary: memory of the batches: peak \([0-9]*\) of \([0-9]*\) bytes$/\1 \2/p' "$work/run.stderr" | tail -n 1)
  peak_mib=$(awk -v r="$rss_kb" 'BEGIN { printf "%.1f", r / 1024 }')
  peak_parts=$(awk -v h="${highest:-}" 'BEGIN {
    if (split(h, v, " ") < 5) { print "?"; exit }
    m = 1048576
    printf "%.1f MiB: batch bodies %.1f, request lists %.1f, wordMap %.1f, early chunk reads %.1f, the rest %.1f", \
      v[1] / m, v[2] / m, v[3] / m, v[4] / m, v[5] / m, (v[1] - v[2] - v[3] - v[4] - v[5]) / m }')
  cpu_us=$(awk -v u="$user_s" -v s="$sys_s" -v n="$n" 'BEGIN { printf "%.3f", (u + s) * 1e6 / n }')
  awk -v label="$label" -v n="$n" -v wall="$wall_s" -v user="$user_s" -v sys="$sys_s" -v rss="$rss_kb" \
      -v sent="$sent" -v landed="${landed:-?}" -v kw="${keywords:-0}" -v bytes="${map_bytes:-0}" \
      -v count="${count_s:-0}" -v chunks="${chunks_s:-0}" -v status="$status" -v cost="${cost_ms:-}" \
      -v parts="$peak_parts" -v batches="${batches:-}" 'BEGIN {
    printf "%s: exit status %d, %d documents committed, %s in the index\n", label, status, sent, landed
    floor = count + chunks
    printf "  wall time             %10.3f s", wall
    if (floor > 0) printf "   = %.2f x the path floor", wall / floor
    printf "\n"
    if (cost != "") printf "  the program'"'"'s Cost    %10.3f s   (start-up before the task and the exit after it: %.3f s)\n", cost / 1000, wall - cost / 1000
    printf "  rows per second       %10.0f\n", n / wall
    printf "  CPU                   %10.3f s   = %.2f us per row (user %.3f s, system %.3f s)\n", user + sys, (user + sys) * 1e6 / n, user, sys
    printf "  peak resident memory  %10.1f MiB\n", rss / 1024
    printf "    at its highest reading of its own, %s\n", parts
    if (split(batches, b, " ") == 2) printf "    the batches'"'"' own peak %.1f MiB of their limit of %.1f MiB\n", b[1] / 1048576, b[2] / 1048576
    if (kw > 0) printf "  wordMap               %10.1f bytes per keyword (%d keywords, %d bytes)\n", bytes / kw, kw, bytes
  }'
}

# measure_rounds <rows>: rounds of the path floor then the task on the table
# loaded; prints each round and the medians, and sets median_wall.
measure_rounds() {
  local n="$1" round i median_round
  local floors=() walls=() ratios=() cpus=() peaks=() parts=()
  for ((round = 1; round <= rounds; round++)); do
    measure_floor
    awk -v c="$count_s" -v k="$chunks_s" -v cap="$cap" -v r="$round" 'BEGIN {
      printf "round %d, path floor: count query %.3f s + chunk queries (%d at a time) %.3f s = %.3f s\n", r, c, cap, k, c + k }'
    run_task "round $round, task" "$n"
    floors+=("$(awk -v c="$count_s" -v k="$chunks_s" 'BEGIN { print c + k }')")
    walls+=("$wall_s")
    ratios+=("$(awk -v w="$wall_s" -v c="$count_s" -v k="$chunks_s" 'BEGIN { print w / (c + k) }')")
    cpus+=("$cpu_us")
    peaks+=("$peak_mib")
    parts+=("$peak_parts")
  done
  median_wall=$(median "${walls[@]}")
  awk -v r="$rounds" -v f="$(median "${floors[@]}")" -v w="$median_wall" -v x="$(median "${ratios[@]}")" \
      -v c="$(median "${cpus[@]}")" -v m="$(median "${peaks[@]}")" 'BEGIN {
    printf "median of %d rounds: path floor %.3f s, wall %.3f s, %.2f x the path floor, CPU %.2f us per row, peak %.1f MiB\n", r, f, w, x, c, m }'
  # The parts of the round whose peak is the median (the lower one of two).
  median_round=$(for ((i = 0; i < rounds; i++)); do echo "${peaks[i]} $i"; done | sort -g | sed -n "$(((rounds + 1) / 2))p" | cut -d' ' -f2)
  echo "  its peak's parts (round $((median_round + 1))), at the highest reading of its own: ${parts[median_round]}"
}

declare -A wall_of
for n in "${sizes[@]}"; do
  echo "== N = $n rows"
  load_sample "$n"
  settle_server
  measure_rounds "$n"
  wall_of[$n]=$median_wall
done
for n in "${sizes[@]}"; do
  if [[ "$n" != 2000000 && -n "${wall_of[2000000]:-}" ]]; then
    awk -v a="${wall_of[2000000]}" -v b="${wall_of[$n]}" -v n="$n" \
      'BEGIN { printf "scaling: %d rows took %.2f x the time of 2,000,000\n", n, b / a }'
  fi
done

if ((short_rows > 0)); then
  echo "== a table of short keywords (three to five Latin letters), N = $short_rows rows"
  load_sample "$short_rows" --keywords short
  settle_server
  measure_rounds "$short_rows"
fi

if ((slow_rows > 0)); then
  echo "== a cluster that takes 20,000 documents a second, N = $slow_rows rows"
  load_sample "$slow_rows"
  count_s=0 chunks_s=0
  run_task "fast cluster" "$slow_rows"
  fast_peak=$peak_mib
  run_task "slow cluster" "$slow_rows" --max-docs-per-second 20000
  awk -v s="$peak_mib" -v f="$fast_peak" \
    'BEGIN { printf "peak memory: %s MiB with the slow cluster, %s MiB with the fast one (%+.1f %%)\n", s, f, (s - f) * 100 / f }'
fi

# run_compression_task <label> <rows> <none|gzip> <Mbit/s, 0: loopback>: one
# run against a storing es8 stand-in, whose replies are as long as a
# cluster's; prints documents per second, CPU per row and, through the
# relay, the bytes on the wire each way. The relay is the cluster's one
# endpoint, as a managed service's is: discovery is off (the node would
# name its own address, past the relay).
run_compression_task() {
  local label="$1" n="$2" compression="$3" mbit="$4" status=0 t port
  stop_relay
  stop_standin
  start_standin "$build/tools/es-standin/es-standin" "$work/es-standin.log" --dialect es8
  port=$STANDIN_PORT
  RELAY_UP="" RELAY_DOWN=""
  if ((mbit > 0)); then
    start_relay "$STANDIN_PORT" "$mbit"
    port=$RELAY_PORT
  fi
  export_run_settings "$datadir" "$db_port" "$port" "$work/sample"
  export SUGGEST_WAREHOUSE_MAX_CONNECTIONS="$cap" SUGGEST_ES_COMPRESSION="$compression" SUGGEST_ES_DISCOVERY=off
  t=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$build/suggest-rebuild" >"$work/run.stdout" 2>"$work/run.stderr" || status=$?
  wall_s=$(seconds_since "$t")
  unset SUGGEST_ES_COMPRESSION SUGGEST_ES_DISCOVERY
  stop_relay
  local user_s sys_s delivered
  user_s=$(time_field 'User time (seconds)' "$work/time.txt")
  sys_s=$(time_field 'System time (seconds)' "$work/time.txt")
  delivered=$(sed -n 's/.*summary: documents sent [0-9]*, delivered \([0-9]*\),.*/\1/p' "$work/run.stderr" | tail -n 1)
  docs_per_s=$(awk -v d="${delivered:-0}" -v w="$wall_s" 'BEGIN { printf "%.0f", d / w }')
  cpu_us=$(awk -v u="$user_s" -v s="$sys_s" -v n="$n" 'BEGIN { printf "%.3f", (u + s) * 1e6 / n }')
  awk -v label="$label" -v status="$status" -v d="${delivered:-0}" -v wall="$wall_s" -v rate="$docs_per_s" \
      -v cpu="$cpu_us" -v up="${RELAY_UP:-}" -v down="${RELAY_DOWN:-}" 'BEGIN {
    printf "%s: exit status %d, %d documents delivered in %.3f s = %d documents/s, CPU %.2f us per row", label, status, d, wall, rate, cpu
    if (up != "") printf ", on the wire %.1f MB to the cluster and %.1f MB back (%.0f bytes a document)", up / 1e6, down / 1e6, (up + down) / (d > 0 ? d : 1)
    printf "\n"
  }'
}

if ((link_rows > 0)); then
  echo "== bulk bodies plain and gzip'd, N = $link_rows rows, a storing es8 stand-in"
  load_sample "$link_rows"
  settle_server
  plain_cpu=() gzip_cpu=()
  for ((round = 1; round <= rounds; round++)); do
    for compression in none gzip; do
      run_compression_task "round $round, loopback, $compression" "$link_rows" "$compression" 0
      if [[ "$compression" == none ]]; then plain_cpu+=("$cpu_us"); else gzip_cpu+=("$cpu_us"); fi
    done
  done
  awk -v p="$(median "${plain_cpu[@]}")" -v g="$(median "${gzip_cpu[@]}")" -v r="$rounds" 'BEGIN {
    printf "loopback, median of %d rounds: CPU %.2f us per row plain, %.2f us gzip = %+.1f %%\n", r, p, g, (g / p - 1) * 100 }'
  run_compression_task "link of $link_mbit Mbit/s, none" "$link_rows" none "$link_mbit"
  plain_rate=$docs_per_s
  run_compression_task "link of $link_mbit Mbit/s, gzip" "$link_rows" gzip "$link_mbit"
  awk -v p="$plain_rate" -v g="$docs_per_s" -v m="$link_mbit" 'BEGIN {
    printf "link of %s Mbit/s: gzip %.2f x the documents per second of plain bodies\n", m, (p > 0 ? g / p : 0) }'
fi
