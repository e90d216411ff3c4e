#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store's tests, on loopback at a free port.
#   tests/postgres/cluster.sh start DIR   # makes and starts one; prints its postgresql:// address
#   tests/postgres/cluster.sh stop DIR    # stops it and removes it
# DIR/url holds the address. initdb and postgres refuse to run as root, so as root they run
# as the postgres user (made by Debian's package) in a folder of that user's under /tmp.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?folder}
bin=/usr/lib/postgresql/15/bin

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop() {
  if [ -f "$dir/cluster" ]; then
    cluster=$(cat "$dir/cluster")
    as_owner "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$cluster"
  fi
  rm -rf "$dir"
}

case "$action" in
  start)
    stop
    mkdir -p "$dir"
    cluster=$(mktemp -d /tmp/zuvo-postgres-XXXXXX)
    echo "$cluster" >"$dir/cluster"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$cluster"
    as_owner "$bin/initdb" -D "$cluster/data" -U zuvo --auth=trust -E UTF8 --no-locale \
      >"$cluster/initdb.log" 2>&1 || { cat "$cluster/initdb.log" >&2; exit 1; }
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Durability is off: the cluster is thrown away after the tests.
    as_owner "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 start \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c max_connections=400 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      >/dev/null || { cat "$cluster/server.log" >&2; exit 1; }
    echo "postgresql://zuvo@127.0.0.1:$port/postgres" | tee "$dir/url"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
