#!/usr/bin/env bash
# Makes the store's PostgreSQL role and database on this machine's server (Debian's
# postgresql package), and the passfile that the store processes read its password from.
#   sudo deploy/postgresql/setup.sh [ROLE] [DATABASE]
# Run again, it keeps the role, the database and the password it has. The tables are made by
# the store itself at its first start (numbered migrations). psql's own PGHOST and PGPORT
# choose another server (PGPORT=5433 for a second cluster; the passfile names the same);
# ZUVO_STORE_USER, ZUVO_STORE_ETC and ZUVO_STORE_STATE another system user and folders (the
# deployment test uses them), ZUVO_NGINX_GROUP the group nginx runs as (www-data).
set -euo pipefail
role=${1:-zuvo_store}
database=${2:-zuvo_store}
user=${ZUVO_STORE_USER:-zuvo-store}
etc=${ZUVO_STORE_ETC:-/etc/zuvo-store}
state=${ZUVO_STORE_STATE:-/var/lib/zuvo-store}
host=${PGHOST:-127.0.0.1}
port=${PGPORT:-5432}
passfile=$etc/pgpass
web_group=${ZUVO_NGINX_GROUP:-www-data}

case "$role$database" in
  *[!a-z0-9_]*) echo "role and database names: a-z, 0-9 and _ only" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
getent group "$web_group" >/dev/null || {
  echo "no group $web_group: install nginx first, or name its group with ZUVO_NGINX_GROUP" >&2
  exit 2
}

id "$user" >/dev/null 2>&1 ||
  useradd --system --home-dir "$state" --shell /usr/sbin/nologin "$user"
# nginx sends the downloads straight from the data folder, so its group may read it; the
# folders the store makes there keep that group (setgid), and the store's unit gives them
# g+rx (UMask=0027). Its files are 0644 whatever the umask. Folders an older setup left to
# the store's own group are given nginx's too.
install -d -o "$user" -g "$web_group" -m 0750 "$state"
install -d -o "$user" -g "$web_group" -m 2750 "$state/data"
find "$state/data" -mindepth 1 -type d -exec chgrp "$web_group" {} + -exec chmod g+rxs {} +
install -d -o root -g "$user" -m 0750 "$etc"

psql() { runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d postgres "$@"; }

if [ ! -s "$passfile" ]; then
  password=$(openssl rand -hex 24)
  # The password goes to psql as a variable, quoted by psql itself (:'name').
  if psql -tAc "SELECT 1 FROM pg_roles WHERE rolname = '$role'" | grep -q 1; then
    psql -v role="$role" -v password="$password" <<'SQL'
ALTER ROLE :"role" WITH LOGIN PASSWORD :'password';
SQL
  else
    psql -v role="$role" -v password="$password" <<'SQL'
CREATE ROLE :"role" WITH LOGIN PASSWORD :'password';
SQL
  fi
  umask 077
  printf '%s:%s:%s:%s:%s\n' "$host" "$port" "$database" "$role" "$password" >"$passfile.new"
  # libpq ignores a passfile that anyone but its owner may read.
  chown "$user:$user" "$passfile.new"
  chmod 0600 "$passfile.new"
  mv "$passfile.new" "$passfile"
fi

if ! psql -tAc "SELECT 1 FROM pg_database WHERE datname = '$database'" | grep -q 1; then
  runuser -u postgres -- createdb --owner="$role" --encoding=UTF8 --template=template0 "$database"
fi
echo "database $database for role $role; password in $passfile"
echo "store option: --database postgresql://$role@$host:$port/$database (with PGPASSFILE=$passfile)"
