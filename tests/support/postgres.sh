#!/usr/bin/env bash
# Starts or stops a throw-away PostgreSQL server for the tests in a folder of the build:
#   postgres.sh start DIR   -> DIR/url holds the connection address
#   postgres.sh stop DIR
# PostgreSQL refuses to run as root, so under root the server runs as the postgres user.
set -euo pipefail
action=$1
# Absolute: the server resolves paths from inside its data folder.
dir=$(realpath -m "$2")
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "postgres.sh: PostgreSQL no esta instalado (scripts/install-deps)" >&2; exit 1; }
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
start)
  if [ -f "$dir/data/postmaster.pid" ]; then as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true; fi
  rm -rf "$dir"
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -A trust -U tiquel -E UTF8 --no-locale >"$dir/initdb.log"
  # A free port: ask the kernel for one, then hand it to the server.
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # The tests check behaviour, not durability: no fsync keeps them quick.
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c max_connections=300" start >/dev/null
  echo "postgresql://tiquel@127.0.0.1:$port/postgres" > "$dir/url"
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null; fi
  ;;
*)
  echo "uso: postgres.sh start|stop DIR" >&2; exit 2 ;;
esac
