#!/usr/bin/env bash
# CI: builds the Debian package, lints it, installs it on this machine with
# dpkg, checks both systemd units, and runs the installed program on the
# demo's sample from another folder, on its installed data: --check first,
# then a whole run whose metrics file promtool must accept. Like the service,
# whose dynamic user may read its credentials and write its metrics folder
# and nothing else, the program runs as nobody when this script runs as root.
#
#   bash scripts/package-check.sh [rows]     (after scripts/test.sh built build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"  # the run itself goes on in another folder
source bench/e2e-servers.sh

rows="${1:-1100000}"
build="${SUGGEST_BUILD_DIR:-build}"
sudo_cmd=()
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  sudo_cmd=(sudo)
fi

echo "== building the package"
(cd "$build" && cpack -G DEB)
deb="$(ls "$build"/suggest-rebuild_*_*.deb)"
echo "== lintian $deb"
lintian --fail-on error --display-level '>=warning' "$deb"
echo "== installing"
"${sudo_cmd[@]}" dpkg -i "$deb"
dpkg-query -W -f='${Conffiles}\n' suggest-rebuild | grep -q '/etc/default/suggest-rebuild'
systemd-analyze verify /lib/systemd/system/suggest-rebuild.service /lib/systemd/system/suggest-rebuild.timer

work="$(mktemp -d)"
datadir="$work/mariadb"
cleanup() {
  stop_standin
  bash "$root/tools/mariadb/mariadb-test-server.sh" stop "$datadir" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== the demo's servers and sample ($rows rows)"
db_port="$(free_port)"
start_mariadb "$datadir" "$db_port"
"$build/tools/sample-data/suggest-sample-data" --out "$work/sample" --rows "$rows"
mariadb_admin "$datadir" --local-infile=1 <"$work/sample/load.sql"
start_standin "$build/tools/es-standin/es-standin" "$work/es-standin.log"
export_run_settings "$datadir" "$db_port" "$STANDIN_PORT" "$work/sample"
unset SUGGEST_CONVERSION_DATA_DIR
mkdir -p "$work/metrics" "$work/elsewhere" "$work/credentials"
export SUGGEST_METRICS_FILE="$work/metrics/suggest-rebuild.prom"
# What the program's user may read and write: the sample, its own copy of the
# password (as LoadCredential= hands it to the service), the metrics folder.
chmod 0755 "$work" "$work/elsewhere" "$work/credentials"
chmod -R a+rX "$work/sample"
chmod 0777 "$work/metrics"
install -m 0400 "$SUGGEST_WAREHOUSE_PASSWORD_FILE" "$work/credentials/password"
[ ${#run_as[@]} -eq 0 ] || chown nobody "$work/credentials/password"
export SUGGEST_WAREHOUSE_PASSWORD_FILE="$work/credentials/password" SUGGEST_ERP_PASSWORD_FILE="$work/credentials/password"

echo "== the installed program, from another folder${run_as:+, as nobody}"
cd "$work/elsewhere"
"${run_as[@]}" /usr/bin/suggest-rebuild --version
"${run_as[@]}" /usr/bin/suggest-rebuild --check | tee check.out
grep -qx 'conversion data: ok (/usr/share/suggest-rebuild/opencc)' check.out
status=0
"${run_as[@]}" /usr/bin/suggest-rebuild >run.stdout 2>run.stderr || status=$?
grep 'summary:' run.stderr || tail -n 20 run.stderr
if [ "$status" -ne 0 ]; then
  echo "the installed program ended with exit status $status" >&2
  exit 1
fi
documents="$(curl -s "http://127.0.0.1:$STANDIN_PORT/search_suggest_index/_count")"
echo "documents: $documents"
grep -q '"count":[1-9]' <<<"$documents"
promtool check metrics <"$SUGGEST_METRICS_FILE"
grep -q '^suggest_rebuild_last_run_exit_status 0$' "$SUGGEST_METRICS_FILE"
echo "== the package installs, lints, and runs"
