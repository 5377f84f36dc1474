# What every command of archery-server shares: the server's folder and user, the administrator's
# psql, secrets in files and in psql, starting and stopping, the folder's settings files, the
# schema's steps and the record of a former standby. Sourced by archery-server.

pgbin=${ARCHERY_PGBIN:-/usr/lib/postgresql/15/bin}
admin=archery_admin
restorer=archery_restore
client=tarmelo
replicator=archery_replication
standby_name=archery_standby
# ARCHERY_SCHEMA_DIR is for the tests alone: a folder of schema steps in place of server/schema.
steps_dir=${ARCHERY_SCHEMA_DIR:-$share/schema}

die() { echo "archery-server: $*" >&2; exit 1; }
usage() { sed -n 's/^#   \(archery-server .*\)$/\1/p' "$entry" >&2; echo >&2; exit 2; }

# --- arguments ---

# A command that takes no options (nor anything else after its arguments).
no_options() { [ $# -eq 0 ] || usage; }
# For an option's value: it must follow the option.
need_value() { [ $# -ge 2 ] || usage; }

check_port() { # value
  [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ] || die "--port takes a port number, not '$1'"
}
check_host() { # value
  [[ $1 =~ ^[A-Za-z0-9.-]+$ ]] || die "--host takes a host name or IPv4 address, not '$1'"
}

# DIR as an absolute path, and its server's data folder and socket folder; init and standby make
# DIR (create).
open_folder() { # [create]
  [ -x "$pgbin/pg_ctl" ] || die "PostgreSQL 15 is not installed ($pgbin); run scripts/setup as root"
  [ "${1:-}" = create ] && mkdir -p "$dir"
  [ -d "$dir" ] || die "$dir does not exist"
  dir=$(cd "$dir" && pwd)
  data=$dir/data
  socket=$dir/socket
  [ "$(id -u)" -ne 0 ] || getent passwd "$runas" >/dev/null || die "user '$runas' is missing; install postgresql-15"
}

# --- the user the server runs as, and a way to run its tools as that user ---

if [ "$(id -u)" -eq 0 ]; then
  runas=postgres
  as_server() { runuser -u "$runas" -- "$@"; }
else
  runas=$(id -un)
  as_server() { "$@"; }
fi

# The folders of a new server in DIR: its data, readable by the server's user alone, and its socket.
make_server_folders() {
  chmod 755 "$dir"
  mkdir -m 700 "$data"
  mkdir -m 755 "$socket"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$runas:" "$data" "$socket"
    as_server test -x "$dir" || die "user '$runas' cannot enter $dir; choose a folder whose parents others may enter"
  fi
}

# --- secrets ---

# Runs a command whose files only their owner may read (a key, a password file, a backup).
privately() { ( umask 077; "$@" ); }

# Standard input into FILE, mode 600, which is replaced whole or not at all.
write_secret() { # file
  privately sh -c 'cat > "$1.new" && chmod 600 "$1.new" && mv -f "$1.new" "$1"' sh "$1"
}

# 18 random bytes, 144 bits, as 24 characters of A-Z a-z 0-9 - _: within the 31 that the
# login dialog takes, and free of the password file's separators ':' and '\'.
new_password() {
  openssl rand -base64 18 | tr '+/' '-_'
}

# A psql variable set on psql's standard input (\set NAME 'VALUE'), so that a secret is on no
# command line; the SQL after it takes the value as :'NAME', quoted by psql.
psql_set() { # name value
  [[ $2 != *$'\n'* ]] || die "a value for psql holds a line break"
  local v=${2//\\/\\\\}
  v=${v//\'/\'\'}
  printf '\\set %s '"'"'%s'"'"'\n' "$1" "$v"
}

# --- the server ---

server_port() { sed -n "s/^port = \([0-9]*\).*/\1/p" "${1:-$data}/postgresql.conf" | tail -n 1; }
is_running() { as_server "$pgbin/pg_ctl" -D "${1:-$data}" status >/dev/null 2>&1; }

require_server() {
  [ -f "$data/PG_VERSION" ] || die "$dir holds no server; make one with: archery-server init $dir"
}
require_running() {
  is_running || die "the server in $dir is not running; start it with: archery-server start $dir"
}

# The administrator on the local socket of the server in a folder (DIR's for admin_psql).
admin_psql_in() { # folder psql-arguments...
  local folder=$1
  shift
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$folder/socket" -p "$(server_port "$folder/data")" -U "$admin" "$@"
}
admin_psql() {
  admin_psql_in "$dir" "$@"
}

start_server() { # [server options]
  as_server "$pgbin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 ${1:+-o "$1"} start >/dev/null \
    || { tail -n 5 "$data/server.log" >&2 2>/dev/null || true; die "the server in $dir did not start"; }
}
stop_server() {
  as_server "$pgbin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null
}
# For the administrator's work before anyone may log in: on the local socket only.
# No standby reaches it, so no commit may wait for one: pg_cron's launcher commits while it starts,
# and with a synchronous standby named its commit would wait for ever, and the stop with it.
start_local() {
  start_server "-c listen_addresses='' -c synchronous_commit=local"
}

# --- what the server's folder holds ---

# TLS only: clients log in with a password over TLS; the administrator only over the local
# socket, as the user the server runs as (or root). Every other user name, of whatever
# database, meets the same password challenge, so an unknown name fails like a wrong
# password and a failure after the login is told apart from a refused one; only the client
# group may connect to "Archery" (and no one else to the others).
write_hba() { # [data folder]
  cat > "${1:-$data}/pg_hba.conf" <<EOF
local     all        $admin            peer map=admin
local     Archery    $restorer         peer map=restore
hostnossl all        all               0.0.0.0/0  reject
hostnossl all        all               ::/0       reject
hostssl   all        $admin            0.0.0.0/0  reject
hostssl   all        $admin            ::/0       reject
hostssl   all        $restorer         0.0.0.0/0  reject
hostssl   all        $restorer         ::/0       reject
hostssl   replication $replicator      0.0.0.0/0  scram-sha-256
hostssl   replication $replicator      ::/0       scram-sha-256
hostssl   all        all               0.0.0.0/0  scram-sha-256
hostssl   all        all               ::/0       scram-sha-256
EOF
}

# pg_cron, which ends a member's transaction open past archery.transaction_limit (schema step
# 003); added once, to a server made before it too.
write_limits_conf() {
  grep -q '^# Archery server: limits' "$data/postgresql.conf" && return 0
  cat >> "$data/postgresql.conf" <<EOF

# Archery server: limits
shared_preload_libraries = 'pg_cron'
cron.database_name = 'Archery'
cron.use_background_workers = on
cron.log_run = off
cron.log_statement = off
archery.transaction_limit = '10min'
EOF
}

# The local socket's users: the server's own user (and root) as the administrator, or as the
# restore command's login.
write_ident() {
  {
    echo "admin $runas $admin"
    echo "restore $runas $restorer"
    if [ "$(id -u)" -eq 0 ]; then
      echo "admin root $admin"
      echo "restore root $restorer"
    fi
  } > "$data/pg_ident.conf"
}

# A key and a certificate for HOST, signed by the CA, in $data.
make_server_certificate() { # host ca.crt ca.key
  local host=$1 tls san="DNS:$1"
  tls=$(mktemp -d)
  [[ $host =~ ^[0-9.]+$ ]] && san="IP:$host"
  [ "$host" = localhost ] && san="DNS:localhost,IP:127.0.0.1"
  openssl req -new -nodes -newkey rsa:2048 -subj "/CN=$host" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" > "$tls/ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$2" -CAkey "$3" -CAcreateserial -CAserial "$tls/ca.srl" \
    -days 3650 -extfile "$tls/ext" -out "$tls/server.crt" 2>/dev/null \
    || { rm -rf "$tls"; die "the server certificate for $host was not signed"; }
  install -m 600 "$tls/server.key" "$data/server.key"
  install -m 644 "$tls/server.crt" "$data/server.crt"
  [ "$(id -u)" -eq 0 ] && chown "$runas:" "$data/server.key" "$data/server.crt"
  rm -rf "$tls"
}

# A login's connection settings in a folder; the password file's line must name the same host
# and port.
write_client_settings() { # folder login host port password
  printf '%s:%s:Archery:%s:%s\n' "$3" "$4" "$2" "$5" | write_secret "$1/client.pgpass"
  cat > "$1/connection.ini" <<EOF
[Server]
Host=$3
Port=$4
Database=Archery
User=$2
PasswordFile=client.pgpass
CACertificate=ca.crt
EOF
}

# A member's login with its password, kept out of the log. The client sets its own
# statement_timeout (ReplyTimeout plus 5 s), which takes precedence over the role's; the role's
# bounds what other programs leave running.
create_login() { # login password
  { psql_set password "$2"
    printf '%s\n' \
      "SET log_statement = 'none'; SET log_min_error_statement = 'panic';" \
      "CREATE ROLE :\"login\" LOGIN IN ROLE archery_client CONNECTION LIMIT 10 PASSWORD :'password';" \
      "ALTER ROLE :\"login\" SET statement_timeout = '10min';" \
      "ALTER ROLE :\"login\" SET idle_in_transaction_session_timeout = '5min';"
  } | admin_psql -d Archery -v login="$1" -f -
}

# --- the schema: server/schema/NNN-*.sql leads from version NNN-1 to NNN ---

# The schema version this program serves: that of the last step (001 is the first server's
# schema, which stored no version).
program_version() {
  local v=1 f n
  for f in "$steps_dir"/[0-9][0-9][0-9]-*.sql; do
    [ -f "$f" ] || continue
    n=$((10#$(basename "$f" | cut -c1-3)))
    [ "$n" -gt "$v" ] && v=$n
  done
  echo "$v"
}

# The running server's schema version; a database without the version table is the first.
schema_version() {
  local v
  if [ -z "$(admin_psql -d Archery -At -c "SELECT to_regclass('public.archeryversion')")" ]; then
    echo 1
    return
  fi
  v=$(admin_psql -d Archery -At -c 'SELECT Version FROM ArcheryVersion')
  [[ $v =~ ^[0-9]+$ ]] || die "the server in $dir stores no schema version"
  echo "$v"
}

# The steps after version FROM up to TO on the running server, each in a transaction of its own
# that also stores the version it leads to; a failing step leaves the version before it.
take_steps() { # from to
  local version=$1 n step steps
  while [ "$version" -lt "$2" ]; do
    n=$((version + 1))
    steps=("$steps_dir"/"$(printf %03d "$n")"-*.sql)
    step=${steps[0]}
    [ ${#steps[@]} -eq 1 ] && [ -f "$step" ] || die "server/schema has no single step to schema version $n"
    { echo 'BEGIN;'
      cat "$step"
      [ "$n" -eq 1 ] || echo 'DELETE FROM ArcheryVersion; INSERT INTO ArcheryVersion (Version) VALUES (:version);'
      echo 'COMMIT;'
    } | admin_psql -d Archery -v version="$n" -f - >/dev/null \
      || die "the step $(basename "$step") failed; the server in $dir stays at schema version $version"
    version=$n
  done
}

# --- a former standby ---

# A primary that has had a standby (standby.pgpass, written by standby) may take reports only
# while that standby has not been promoted: asked over TLS with the replication role's login,
# its system and timeline (a promotion raises the timeline) against this server's own. Sets
# standby_problem and fails when it has been promoted (standby_promoted=1), is another server
# or cannot be asked.
standby_problem= standby_promoted=0
check_former_standby() {
  local record=$dir/standby.pgpass
  standby_problem= standby_promoted=0
  [ -f "$record" ] && [ ! -f "$data/standby.signal" ] || return 0
  local shost sport answer system timeline own_system own_timeline
  IFS=: read -r shost sport _ < "$record"
  if ! [[ $shost =~ ^[A-Za-z0-9.-]+$ && $sport =~ ^[0-9]+$ ]]; then
    standby_problem="$record does not name its standby's host and port; if the standby is gone for good and was never promoted, remove that file"
    return 1
  fi
  read -r own_system own_timeline < <(as_server "$pgbin/pg_controldata" -D "$data" \
    | sed -n "s/^Database system identifier: *//p; s/^Latest checkpoint's TimeLineID: *//p" | tr '\n' ' '; echo)
  local gone="if it is gone for good and was never promoted, forget it with: archery-server detach $dir"
  if ! answer=$(PGCONNECT_TIMEOUT=10 "$pgbin/psql" -X -w -At -F ' ' \
       "host=$shost port=$sport dbname=replication replication=true user=$replicator passfile=$record sslmode=verify-full sslrootcert=$dir/ca.crt channel_binding=require" \
       -c IDENTIFY_SYSTEM 2>&1); then
    standby_problem="its standby at $shost:$sport cannot be asked whether it has been promoted ($(printf '%s' "$answer" | head -n 1 | sed 's/^psql: error: //')); start the standby first, or, $gone"
    return 1
  fi
  read -r system timeline _ <<< "$answer"
  if ! [[ $timeline =~ ^[0-9]+$ && $own_timeline =~ ^[0-9]+$ ]] || [ "$system" != "$own_system" ]; then
    standby_problem="the server at $shost:$sport is not the standby it had (another database system); $gone"
    return 1
  fi
  if [ "$timeline" -gt "$own_timeline" ]; then
    standby_promoted=1
    standby_problem="its standby at $shost:$sport has been promoted (timeline $timeline there, $own_timeline here) and takes the reports now; make this one anew as a standby of it: move $dir aside, move its ca.key into the new primary's folder, and run: archery-server standby $dir --primary $shost:$sport --from NEW_PRIMARY_DIR (with the --port, --host and --listen it had)"
    return 1
  fi
}
