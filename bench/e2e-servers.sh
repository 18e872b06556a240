# Helpers shared by scripts/demo.sh and scripts/bench-e2e.sh: free ports, the private MariaDB,
# the Elasticsearch stand-in. Sourced, not run.

# Prints a TCP port on 127.0.0.1 that nobody listens on right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_mariadb <datadir> <port> [mariadbd options...]
start_mariadb() {
  bash tools/mariadb/mariadb-test-server.sh start "$@"
}

# Runs mariadb as the server's root account over its socket.
mariadb_admin() {  # mariadb_admin <datadir> [mariadb options...]
  local datadir="$1"; shift
  mariadb --no-defaults --socket="$datadir/mysqld.sock" -u "$(id -un)" "$@"
}

# Writes an option file (mode 600) that logs the client in as 'suggest' over
# TCP, so that the password never shows on a command line.
write_client_options() {  # write_client_options <datadir> <port> <file>
  local datadir="$1" port="$2" file="$3"
  (umask 077
   printf '[client]\nhost=127.0.0.1\nport=%s\nuser=suggest\npassword=%s\n' \
     "$port" "$(cat "$datadir/suggest.password")" >"$file")
}

# listening_port <log file> <name> <pid> <what>: waits up to 10 s for the
# line "<name> listening on 127.0.0.1:PORT" in the log of the server started
# as pid and prints PORT; else says that <what> did not start, with its log.
listening_port() {
  local log="$1" name="$2" pid="$3" what="$4" i port
  for ((i = 0; i < 200; i++)); do
    port="$(sed -n "s/^$name listening on 127\\.0\\.0\\.1:\\([0-9]*\\).*/\\1/p" "$log" | head -n 1)"
    [[ -n "$port" ]] && { echo "$port"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$what did not start:" >&2
  cat "$log" >&2
  return 1
}

# start_standin <binary> <log file> [stand-in options...]: starts the stand-in
# on a free port and sets STANDIN_PID and STANDIN_PORT.
start_standin() {
  local binary="$1" log="$2"
  shift 2
  "$binary" --port 0 "$@" >"$log" 2>&1 &
  STANDIN_PID=$!
  STANDIN_PORT="$(listening_port "$log" es-standin "$STANDIN_PID" "the Elasticsearch stand-in")"
}

stop_standin() {
  if [[ -n "${STANDIN_PID:-}" ]]; then
    kill "$STANDIN_PID" 2>/dev/null || true
    wait "$STANDIN_PID" 2>/dev/null || true
    STANDIN_PID=""
  fi
}

# Exports the program's settings for the servers started here.
export_run_settings() {  # export_run_settings <datadir> <db port> <es port> <sample dir>
  local datadir="$1" db_port="$2" es_port="$3" sample="$4"
  export SUGGEST_WAREHOUSE_HOST=127.0.0.1 SUGGEST_WAREHOUSE_PORT="$db_port"
  export SUGGEST_WAREHOUSE_USER=suggest SUGGEST_WAREHOUSE_PASSWORD_FILE="$datadir/suggest.password"
  export SUGGEST_ERP_HOST=127.0.0.1 SUGGEST_ERP_PORT="$db_port"
  export SUGGEST_ERP_USER=suggest SUGGEST_ERP_PASSWORD_FILE="$datadir/suggest.password"
  export SUGGEST_ES_URL="http://127.0.0.1:$es_port"
  export SUGGEST_MANUAL_FOLDER="$sample/manual" SUGGEST_SENSITIVE_FOLDER="$sample/sensitive"
  unset SUGGEST_WAREHOUSE_PASSWORD SUGGEST_ERP_PASSWORD
}
