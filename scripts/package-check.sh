#!/usr/bin/env bash
# CI: builds the Debian package and a second build of it with a higher
# version, lints it, checks the hardening of its binary and the exposure of
# its service, then installs, upgrades, removes and purges it with dpkg on
# this machine, checking files and links after each step. Between the upgrade
# and the remove it runs the installed program on the demo's sample from
# another folder, on its installed data: --check, an upsert run whose metrics
# file promtool must accept, a rebuild, and suggest on what the rebuild wrote.
# The installed alert rules go through promtool check and test.
#
# Where systemd is not running (a container, CI), the maintainer scripts make
# the timer's enable link and touch nothing else; that is what is checked.
# Like the service, whose dynamic user may read its credentials and write its
# metrics folder and nothing else, the program runs as nobody when this script
# runs as root.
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

# The package's status, "" when dpkg does not know it.
package_status() { dpkg-query -W -f='${Status}' suggest-rebuild 2>/dev/null || true; }
if [ -n "$(package_status)" ] && [ "$(package_status)" != "unknown ok not-installed" ]; then
  if [ "${CI:-}" = "true" ]; then
    # CI's machine may still hold what an earlier check on it installed.
    echo "== purging the suggest-rebuild installed here before"
    "${sudo_cmd[@]}" dpkg --purge suggest-rebuild
  else
    echo "suggest-rebuild is installed here; this check installs, upgrades and purges it." >&2
    echo "Purge it first: sudo dpkg --purge suggest-rebuild" >&2
    exit 1
  fi
fi

work="$(mktemp -d)"
datadir="$work/mariadb"
cleanup() {
  stop_standin
  [ -d "$datadir" ] && { bash "$root/tools/mariadb/mariadb-test-server.sh" stop "$datadir" || true; }
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package check: $*" >&2
  exit 1
}

# must DESCRIPTION TEST-ARGS...: test(1) must hold.
must() {
  local what="$1"
  shift
  test "$@" || fail "$what"
}

echo "== building the package, and a second build of it with a higher version"
arch="$(dpkg --print-architecture)"
version="$(sed -n 's/^project(suggest_rebuild VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
upgrade_version="$version+upgrade1"
rm -f "$build"/suggest-rebuild_*.deb
(cd "$build" && cpack -G DEB >/dev/null && cpack -G DEB -D CPACK_PACKAGE_VERSION="$upgrade_version" >/dev/null)
deb="$build/suggest-rebuild_${version}_${arch}.deb"
upgrade_deb="$build/suggest-rebuild_${upgrade_version}_${arch}.deb"
must "no package $deb" -f "$deb"
must "no package $upgrade_deb" -f "$upgrade_deb"

echo "== lintian --pedantic -I $deb"
lintian --pedantic -I --fail-on error "$deb" | tee "$work/lintian.out"
# An override that this build did not need is not a hardening tag.
if grep -v 'unused-override' "$work/lintian.out" | grep -q 'hardening-'; then
  fail "lintian reports a hardening tag"
fi

echo "== the binary's hardening"
binary="$work/unpacked/usr/bin/suggest-rebuild"
dpkg-deb -x "$deb" "$work/unpacked"
# Into files first: grep -q ends a pipe early, which pipefail would count.
readelf -hdlW "$binary" >"$work/elf"
nm -D "$binary" >"$work/symbols"
grep -q 'Type:.*DYN' "$work/elf" || fail "the binary is not position-independent"
grep -q 'BIND_NOW' "$work/elf" || fail "the binary is not linked with -z now"
grep -q 'GNU_RELRO' "$work/elf" || fail "the binary has no read-only relocations"
grep -q ' U __stack_chk_fail' "$work/symbols" || fail "the binary has no stack protector"
grep -Eq ' U __[a-z_]+_chk@' "$work/symbols" || fail "the binary calls no fortified function"
echo "PIE, relro, bind-now, stack protector, fortified calls"

echo "== the service's exposure (systemd-analyze security, at most 2.0)"
unpacked_service="$work/unpacked/lib/systemd/system/suggest-rebuild.service"
systemd-analyze security --offline=true "$unpacked_service" | tail -n 1
systemd-analyze security --offline=true --threshold=20 "$unpacked_service" >/dev/null ||
  fail "the service's exposure is above 2.0"

wants=/etc/systemd/system/timers.target.wants/suggest-rebuild.timer
dsh_state=/var/lib/systemd/deb-systemd-helper-enabled/suggest-rebuild.timer.dsh-also
timer_stamp=/var/lib/systemd/timers/stamp-suggest-rebuild.timer
metrics_dir=/var/lib/prometheus/node-exporter
[ -d /run/systemd/system ] && echo "systemd is running here" || echo "systemd is not running here"

installed_files=(/usr/bin/suggest-rebuild /lib/systemd/system/suggest-rebuild.service
  /lib/systemd/system/suggest-rebuild.timer /usr/share/suggest-rebuild/prometheus/suggest-rebuild.rules.yml
  /usr/share/suggest-rebuild/opencc/config/t2s.json /usr/share/doc/suggest-rebuild/copyright)

# The state after an install or an upgrade to version $1: the files, the
# secrets folder, the timer enabled ($2: enabled or disabled) and recorded,
# the service never linked.
check_installed() {
  local want_version="$1" timer="$2" f
  [ "$(dpkg-query -W -f='${Status} ${Version}' suggest-rebuild)" = "install ok installed $want_version" ] ||
    fail "suggest-rebuild $want_version is not installed"
  for f in "${installed_files[@]}" /etc/default/suggest-rebuild; do must "$f is missing" -f "$f"; done
  [ "$(stat -c '%a %U %G' /etc/suggest-rebuild)" = "750 root root" ] ||
    fail "/etc/suggest-rebuild is not root's with mode 0750: $(stat -c '%a %U %G' /etc/suggest-rebuild)"
  must "deb-systemd-helper's record of the timer is missing" -f "$dsh_state"
  grep -qx "$wants" "$dsh_state" || fail "the record does not list $wants"
  if [ "$timer" = enabled ]; then
    [ "$(readlink "$wants")" = /lib/systemd/system/suggest-rebuild.timer ] || fail "the timer is not enabled"
  else
    must "the timer was disabled, and is enabled again" ! -e "$wants" -a ! -L "$wants"
  fi
  [ -z "$(find /etc/systemd/system -name 'suggest-rebuild.service' -print -quit)" ] ||
    fail "the service is linked: only the timer starts it"
  systemd-analyze verify /lib/systemd/system/suggest-rebuild.service /lib/systemd/system/suggest-rebuild.timer
  echo "ok: $want_version installed, timer $timer"
}

echo "== installing $version"
"${sudo_cmd[@]}" dpkg -i "$deb"
check_installed "$version" enabled
[[ "$(dpkg-query -W -f='${Conffiles}' suggest-rebuild)" == *" /etc/default/suggest-rebuild "* ]] ||
  fail "/etc/default/suggest-rebuild is not a conffile"
# What an administrator adds, which no package step but a purge may touch.
"${sudo_cmd[@]}" install -m 600 /dev/null /etc/suggest-rebuild/warehouse-password

echo "== upgrading to $upgrade_version (the timer enabled)"
"${sudo_cmd[@]}" dpkg -i "$upgrade_deb"
check_installed "$upgrade_version" enabled
must "the upgrade lost a password file" -f /etc/suggest-rebuild/warehouse-password
echo "== installing $upgrade_version again after the timer was disabled"
"${sudo_cmd[@]}" systemctl disable suggest-rebuild.timer
"${sudo_cmd[@]}" dpkg -i "$upgrade_deb"
check_installed "$upgrade_version" disabled
"${sudo_cmd[@]}" systemctl enable suggest-rebuild.timer
check_installed "$upgrade_version" enabled

echo "== the installed alert rules"
promtool check rules /usr/share/suggest-rebuild/prometheus/suggest-rebuild.rules.yml
sed 's|^  - \.\./\.\./data/prometheus/suggest-rebuild\.rules\.yml$|  - /usr/share/suggest-rebuild/prometheus/suggest-rebuild.rules.yml|' \
  tests/report/alert_rules_test.yml >"$work/alert_rules_test.yml"
grep -q '^  - /usr/share/suggest-rebuild/prometheus/' "$work/alert_rules_test.yml" ||
  fail "the rules' test names another rules file"
promtool test rules "$work/alert_rules_test.yml"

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
# run_once NAME: a whole run that must exit 0.
run_once() {
  local status=0
  "${run_as[@]}" /usr/bin/suggest-rebuild >"$1.stdout" 2>"$1.stderr" || status=$?
  grep 'summary:' "$1.stderr" || tail -n 20 "$1.stderr"
  [ "$status" -eq 0 ] || fail "the installed program's $1 run ended with exit status $status"
}
run_once upsert
documents="$(curl -s "http://127.0.0.1:$STANDIN_PORT/search_suggest_index/_count")"
echo "documents: $documents"
grep -q '"count":[1-9]' <<<"$documents"
promtool check metrics <"$SUGGEST_METRICS_FILE"
grep -q '^suggest_rebuild_last_run_exit_status 0$' "$SUGGEST_METRICS_FILE"

# suggest PREFIX EXPECTED-STATUS: the command's lines and exit status.
suggest() {
  local status=0
  "${run_as[@]}" /usr/bin/suggest-rebuild suggest "$1" --size 5 >suggest.out 2>suggest.err || status=$?
  echo "-- suggest '$1': exit status $status"
  cat suggest.out suggest.err
  [ "$status" -eq "$2" ] || fail "suggest '$1' ended with exit status $status, not $2"
}
echo "== suggest on the index of the upsert run: no prefix fields, nothing to offer"
suggest gucci 1
echo "== a rebuild, then suggest through the alias"
(export SUGGEST_INDEX_MODE=rebuild; run_once rebuild)
grep 'rebuild: alias' rebuild.stderr
suggest gucci 0
awk -F '\t' 'NF != 3 || $1 !~ /^gucci/ { bad = 1 } END { exit bad }' suggest.out ||
  fail "suggest gucci printed a line that is not keyword, pinyin and rank of a gucci keyword"
suggest yundong 0
suggest 'no such keyword' 1
cd "$root"

echo "== removing"
"${sudo_cmd[@]}" dpkg --remove suggest-rebuild
[ "$(package_status)" = "deinstall ok config-files" ] || fail "after the remove the package is $(package_status)"
for f in "${installed_files[@]}"; do must "the remove left $f" ! -e "$f"; done
must "the remove took the settings file, a conffile" -f /etc/default/suggest-rebuild
must "the remove took a password file" -f /etc/suggest-rebuild/warehouse-password
# The enable link and its record stay until the purge, as the administrator's
# choice does: a new install keeps it.
must "the remove took the record of the timer's links" -f "$dsh_state"

echo "== purging"
# What a timer that ran and a run that wrote its metrics file leave behind.
"${sudo_cmd[@]}" mkdir -p "$(dirname "$timer_stamp")"
"${sudo_cmd[@]}" touch "$timer_stamp"
made_metrics_dir=""
[ -d "$metrics_dir" ] || { "${sudo_cmd[@]}" mkdir -p "$metrics_dir"; made_metrics_dir=yes; }
"${sudo_cmd[@]}" touch "$metrics_dir/suggest-rebuild.prom"
"${sudo_cmd[@]}" dpkg --purge suggest-rebuild
[ -z "$(package_status)" ] || [ "$(package_status)" = "unknown ok not-installed" ] ||
  fail "after the purge the package is $(package_status)"
must "the purge left the timer's enable link" ! -e "$wants" -a ! -L "$wants"
must "the purge left deb-systemd-helper's record" ! -e "$dsh_state"
must "the purge left the timer's stamp" ! -e "$timer_stamp"
must "the purge left /etc/suggest-rebuild" ! -e /etc/suggest-rebuild
must "the purge left /etc/default/suggest-rebuild" ! -e /etc/default/suggest-rebuild
must "the purge left the metrics file" ! -e "$metrics_dir/suggest-rebuild.prom"
[ -z "$made_metrics_dir" ] || "${sudo_cmd[@]}" rmdir -p --ignore-fail-on-non-empty "$metrics_dir"
echo "== the package lints, installs, upgrades, runs, removes and purges"
