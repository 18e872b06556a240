#!/usr/bin/env bash
# A private MariaDB server for tests, demos and benchmarks.
#
#   mariadb-test-server.sh start <datadir> <port> [--tls <ca.pem> <cert.pem> <key.pem>]
#                                [extra mariadbd options...]
#   mariadb-test-server.sh stop <datadir>
#
# start: initialises <datadir> when it is empty (copied from a cached template,
#   see below), starts mariadbd bound to 127.0.0.1:<port> with its socket
#   (<datadir>/mysqld.sock), pid file (<datadir>/mysqld.pid) and error log
#   (<datadir>/error.log) inside the data directory, waits until it answers,
#   and makes sure that
#     - the user 'suggest'@'127.0.0.1' exists with a random password, kept in
#       <datadir>/suggest.password (mode 600, no line end);
#     - the databases tavroDataWarehouse and tavroErpDB exist, and 'suggest'
#       may do anything in them.
#   The server's root account logs in only over the socket as the operating
#   system user that started it (root in CI):
#     mariadb --socket=<datadir>/mysqld.sock -u "$(id -un)"
#   Starting a server that already runs does nothing more than the checks above.
#   --tls: the server offers TLS with that certificate chain and key, and
#     'suggest' may log in over TCP only with TLS (REQUIRE SSL); clients
#     verify the server against <ca.pem>. Without it, no TLS at all.
# stop: shuts the server of <datadir> down and waits until it has gone.
#   Stopping a server that does not run does nothing.
#
# The template data directory is kept in $SUGGEST_MARIADB_TEMPLATE when set,
# otherwise in <parent of datadir>/mariadb-template; it is made once (that
# takes a few seconds) and copied on every later first start.
# Quiet on success; on failure the reason and the server's error log go to
# standard error and the exit status is 1.
set -euo pipefail

die() {
  echo "mariadb-test-server: $*" >&2
  if [[ -n "${datadir:-}" && -f "$datadir/error.log" ]]; then
    tail -n 20 "$datadir/error.log" >&2 || true
  fi
  exit 1
}

usage() {
  echo "usage: $0 start <datadir> <port> [--tls <ca> <cert> <key>] [mariadbd options...] | stop <datadir>" >&2
  exit 1
}

# Settings that keep a small test server light and quick to start.
server_tuning=(
  --innodb-buffer-pool-size=32M
  --innodb-log-file-size=8M
  --innodb-data-file-path=ibdata1:12M:autoextend
  --innodb-flush-log-at-trx-commit=0
  --innodb-doublewrite=0
  --skip-log-bin
  --skip-name-resolve
  --performance-schema=OFF
)

run_as=()
if [[ "$(id -u)" == 0 ]]; then run_as=(--user=root); fi

admin_sql() {  # admin_sql <sql>: runs SQL as root over the socket
  mariadb --no-defaults --socket="$datadir/mysqld.sock" -u "$(id -un)" --batch \
    --skip-column-names -e "$1"
}

server_pid() {  # prints the pid of a live server of $datadir, or fails
  local pid
  [[ -f "$datadir/mysqld.pid" ]] || return 1
  pid="$(cat "$datadir/mysqld.pid" 2>/dev/null)" || return 1
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

make_template() {
  local template="$1"
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [[ ! -f "$template/.ready" ]]; then
    rm -rf "$template"
    mkdir -p "$template"
    if ! mariadb-install-db --no-defaults --datadir="$template" "${run_as[@]}" \
        --auth-root-authentication-method=socket --skip-test-db \
        "${server_tuning[@]}" >"$template.install.log" 2>&1; then
      cat "$template.install.log" >&2
      die "could not initialise the template data directory"
    fi
    touch "$template/.ready"
  fi
  flock -u 9
  exec 9>&-
}

start() {
  [[ $# -ge 2 ]] || usage
  datadir="$1"; local port="$2"; shift 2
  [[ "$port" =~ ^[0-9]+$ ]] || die "port must be a number: $port"
  mkdir -p "$datadir"
  datadir="$(cd "$datadir" && pwd)"
  local tls=() require="NONE"
  if [[ "${1:-}" == "--tls" ]]; then
    [[ $# -ge 4 ]] || usage
    local f
    for f in "$2" "$3" "$4"; do [[ -r "$f" ]] || die "--tls: cannot read $f"; done
    tls=(--ssl-ca="$2" --ssl-cert="$3" --ssl-key="$4")
    require="SSL"
    shift 4
  fi

  if ! server_pid >/dev/null; then
    if [[ ! -d "$datadir/mysql" ]]; then
      local template="${SUGGEST_MARIADB_TEMPLATE:-$(dirname "$datadir")/mariadb-template}"
      make_template "$template"
      cp -a "$template/." "$datadir/"
      rm -f "$datadir/.ready"
    fi
    rm -f "$datadir/mysqld.sock" "$datadir/mysqld.pid"
    mariadbd --no-defaults --datadir="$datadir" "${run_as[@]}" \
      --bind-address=127.0.0.1 --port="$port" \
      --socket="$datadir/mysqld.sock" --pid-file="$datadir/mysqld.pid" \
      --log-error="$datadir/error.log" "${server_tuning[@]}" "${tls[@]}" "$@" \
      </dev/null >/dev/null 2>&1 &
    disown || true
  fi

  local i
  for ((i = 0; i < 600; i++)); do
    if mariadb-admin --no-defaults --socket="$datadir/mysqld.sock" -u "$(id -un)" \
        ping >/dev/null 2>&1; then
      break
    fi
    if (( i > 20 )) && ! server_pid >/dev/null && ! pgrep -f -- "--datadir=$datadir " >/dev/null; then
      die "the server of $datadir did not start"
    fi
    sleep 0.05
  done
  (( i < 600 )) || die "the server of $datadir did not answer within 30 s"

  local password_file="$datadir/suggest.password"
  if [[ ! -s "$password_file" ]]; then
    (umask 077; head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$password_file")
  fi
  chmod 600 "$password_file"
  local password
  password="$(cat "$password_file")"
  admin_sql "CREATE USER IF NOT EXISTS 'suggest'@'127.0.0.1' IDENTIFIED BY '$password';
ALTER USER 'suggest'@'127.0.0.1' IDENTIFIED BY '$password' REQUIRE $require;
CREATE DATABASE IF NOT EXISTS tavroDataWarehouse CHARACTER SET utf8mb4;
CREATE DATABASE IF NOT EXISTS tavroErpDB CHARACTER SET utf8mb4;
GRANT ALL ON tavroDataWarehouse.* TO 'suggest'@'127.0.0.1';
GRANT ALL ON tavroErpDB.* TO 'suggest'@'127.0.0.1';" \
    || die "could not create the user and databases"
}

stop() {
  [[ $# -eq 1 ]] || usage
  datadir="$1"
  [[ -d "$datadir" ]] || return 0
  datadir="$(cd "$datadir" && pwd)"
  local pid
  pid="$(server_pid)" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  sleep 0.1
}

[[ $# -ge 1 ]] || usage
command="$1"; shift
case "$command" in
  start) start "$@" ;;
  stop) stop "$@" ;;
  *) usage ;;
esac
