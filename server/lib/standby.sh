# A standby and its primary: standby, promote and detach. Sourced by archery-server.

# The folder of the running server of this machine that listens on port $1 and keeps its CA key.
find_local_primary() { # port
  local d
  while read -r d; do
    [ -f "$d/postgresql.conf" ] && [ "$(server_port "$d")" = "$1" ] && [ -f "$(dirname "$d")/ca.key" ] \
      && { dirname "$d"; return 0; }
  done < <(ps -eo args= | sed -n 's#^[^ ]*/postgres -D \([^ ]*\).*$#\1#p')
  return 1
}

replication_query() { # folder SQL: the first value, unaligned
  admin_psql_in "$1" -d postgres -At -c "$2"
}

cmd_standby() {
  local primary= from= port=12005 host=localhost listen=127.0.0.1
  while [ $# -gt 0 ]; do
    case $1 in
      --primary) need_value "$@"; primary=$2; shift 2 ;;
      --from)    need_value "$@"; from=$2; shift 2 ;;
      --port)    need_value "$@"; check_port "$2"; port=$2; shift 2 ;;
      --host)    need_value "$@"; check_host "$2"; host=$2; shift 2 ;;
      --listen)  need_value "$@"; listen=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  open_folder create
  [ -n "$primary" ] || die "standby needs the primary: --primary HOST:PORT"
  [[ $primary =~ ^([A-Za-z0-9.-]+):([0-9]+)$ ]] || die "--primary takes HOST:PORT, not '$primary'"
  local phost=${BASH_REMATCH[1]} pport=${BASH_REMATCH[2]}
  [ "$pport" -ge 1 ] && [ "$pport" -le 65535 ] || die "--primary takes a port number (1 to 65535), not '$pport'"
  # The folder's path goes into the server's settings, between quotes.
  [[ $dir =~ ^[A-Za-z0-9/._-]+$ ]] || die "a standby's folder path may hold only letters, digits and / . _ -"
  [ -e "$data" ] || [ -e "$dir/connection.ini" ] \
    && die "$dir already holds a server; stop it and remove the folder, or choose another folder"

  if [ -z "$from" ]; then
    from=$(find_local_primary "$pport") \
      || die "no server of this machine that keeps its CA key (ca.key) listens on port $pport; name the primary's folder with --from PRIMARY_DIR"
  fi
  [ -d "$from" ] || die "$from does not exist"
  from=$(cd "$from" && pwd)
  [ "$from" != "$dir" ] || die "a server cannot be its own standby"
  [ -f "$from/data/PG_VERSION" ] || die "$from holds no server"
  is_running "$from/data" || die "the primary in $from is not running; start it with: archery-server start $from"
  [ "$(replication_query "$from" 'SELECT pg_is_in_recovery()')" = f ] \
    || die "the server in $from is a standby, not a primary"
  [ -f "$from/ca.key" ] \
    || die "$from keeps no CA key (ca.key) to sign the standby's certificate: it is kept only in the primary's folder, where init made it; a promoted standby has none until the key is moved into its folder from the old primary's (over a secure channel, mode 600)"
  [ -z "$(replication_query "$from" "SELECT 1 FROM pg_replication_slots WHERE slot_name = '$standby_name'")" ] \
    || die "the primary in $from has a standby already; detach it first with: archery-server detach $from"

  # The primary at HOST:PORT must show a certificate of the primary's CA made for HOST. Without
  # a password the login fails after the handshake; any other failure is the answer.
  local probe
  probe=$(PGPASSFILE=/dev/null PGCONNECT_TIMEOUT=10 "$pgbin/psql" -X -w \
    "host=$phost port=$pport dbname=replication replication=true user=$replicator sslmode=verify-full sslrootcert=$from/ca.crt" \
    -c 'IDENTIFY_SYSTEM' 2>&1 || true)
  case $probe in
    *"no password supplied"*|*"password authentication failed"*) ;;
    *certificate*|*SSL*|*"does not match host name"*)
      die "the server at $primary does not show a certificate of the CA in $from made for '$phost'" ;;
    *) die "no Archery server answers at $primary: $(printf '%s' "$probe" | head -n 1)" ;;
  esac

  make_server_folders
  install -m 644 "$from/ca.crt" "$dir/ca.crt"

  # Nothing may wait for a standby that is not there yet; the primary takes replication logins
  # of the replication role (a server made earlier did not).
  admin_psql_in "$from" -d postgres -c 'ALTER SYSTEM RESET synchronous_standby_names' >/dev/null
  write_hba "$from/data"
  replication_query "$from" 'SELECT pg_reload_conf()' >/dev/null

  # The replication role's password: generated now, in the standby's password file alone.
  local password
  password=$(new_password)
  printf '%s:%s:replication:%s:%s\n' "$phost" "$pport" "$replicator" "$password" | write_secret "$dir/replication.pgpass"
  [ "$(id -u)" -eq 0 ] && chown "$runas:" "$dir/replication.pgpass"
  { psql_set password "$password"
    printf '%s\n' \
      "SET log_statement = 'none'; SET log_min_error_statement = 'panic';" \
      "SELECT format(CASE WHEN EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'role')" \
      "              THEN 'ALTER ROLE %I REPLICATION LOGIN PASSWORD %L'" \
      "              ELSE 'CREATE ROLE %I REPLICATION LOGIN PASSWORD %L' END, :'role', :'password') \\gexec"
  } | admin_psql_in "$from" -d postgres -v role="$replicator" -f - >/dev/null
  unset password

  local conninfo="host=$phost port=$pport user=$replicator passfile=$dir/replication.pgpass sslmode=verify-full sslrootcert=$dir/ca.crt application_name=$standby_name"
  if ! as_server "$pgbin/pg_basebackup" -D "$data" -d "$conninfo" -w -X stream -C -S "$standby_name" -c fast \
       >/dev/null 2>"$dir/basebackup.err"; then
    replication_query "$from" "SELECT pg_drop_replication_slot('$standby_name') FROM pg_replication_slots WHERE slot_name = '$standby_name'" \
      >/dev/null 2>&1 || true
    local why
    why=$(head -n 1 "$dir/basebackup.err")
    rm -rf "$data" "$socket" "$dir/basebackup.err" "$dir/replication.pgpass" "$dir/ca.crt"
    die "the base backup from $primary failed: $why"
  fi
  rm -f "$dir/basebackup.err"

  # The copy is the primary's: its own certificate, port, addresses and socket, and the way back.
  # Signed with the key in the primary's folder, which the standby never gets a copy of.
  make_server_certificate "$host" "$dir/ca.crt" "$from/ca.key"
  as_server truncate -s 0 "$data/server.log" 2>/dev/null || true
  cat >> "$data/postgresql.conf" <<EOF

# Archery standby
port = $port
listen_addresses = '$listen'
unix_socket_directories = '$socket'
primary_conninfo = '$conninfo'
primary_slot_name = '$standby_name'
hot_standby = on
EOF
  as_server touch "$data/standby.signal"
  start_server

  # From now on this standby may be promoted: the primary keeps where it is, and the way to ask
  # it, for its own start (owner-only, as it holds the replication role's password).
  local pw
  IFS=: read -r _ _ _ _ pw < "$dir/replication.pgpass"
  printf '%s:%s:replication:%s:%s\n' "$host" "$port" "$replicator" "$pw" | write_secret "$from/standby.pgpass"
  unset pw

  # Commits on the primary wait until the standby has applied them, so that a report the
  # client was told is stored is on both machines and reads the same on either.
  local i
  for i in $(seq 1 120); do
    [ -n "$(replication_query "$from" "SELECT 1 FROM pg_stat_replication WHERE application_name = '$standby_name' AND state = 'streaming'")" ] && break
    [ "$i" -eq 120 ] && die "the standby in $dir does not stream from $primary (see $data/server.log)"
    sleep 0.5
  done
  admin_psql_in "$from" -d postgres \
    -c "ALTER SYSTEM SET synchronous_standby_names = '\"$standby_name\"'" \
    -c "ALTER SYSTEM SET synchronous_commit = 'remote_apply'" >/dev/null
  replication_query "$from" 'SELECT pg_reload_conf()' >/dev/null
  for i in $(seq 1 60); do
    [ -n "$(replication_query "$from" "SELECT 1 FROM pg_stat_replication WHERE application_name = '$standby_name' AND sync_state = 'sync'")" ] && break
    [ "$i" -eq 60 ] && die "the primary in $from does not take the standby in $dir as synchronous"
    sleep 0.5
  done
  echo "archery-server: standby made in $dir (host $host, port $port) of the primary at $primary; commits there now wait for it"
  echo "archery-server: members' connection.ini may list both: Host=$phost,$host and Port=$pport,$port, with a password-file line for each host and port"
}

cmd_promote() {
  no_options "$@"
  open_folder
  require_server
  require_running
  [ "$(replication_query "$dir" 'SELECT pg_is_in_recovery()')" = t ] || die "the server in $dir is not a standby"
  as_server "$pgbin/pg_ctl" -D "$data" -w -t 60 promote >/dev/null || die "the standby in $dir was not promoted"
  # It has no standby of its own to wait for.
  admin_psql -d postgres -c 'ALTER SYSTEM RESET synchronous_standby_names' -c 'ALTER SYSTEM RESET synchronous_commit' >/dev/null
  replication_query "$dir" 'SELECT pg_reload_conf()' >/dev/null
  echo "archery-server: the server in $dir is the primary now (port $(server_port)); the old primary's start refuses it from now on: make it anew as a standby of this one, after moving the CA key (ca.key) from the old primary's folder into $dir"
}

cmd_detach() {
  no_options "$@"
  open_folder
  require_server
  # Stopped, it is the way to start a primary whose standby is gone; one that has been promoted
  # is not forgotten, though.
  if ! is_running; then
    [ -f "$data/standby.signal" ] && die "the server in $dir is a standby; detach runs on its primary"
    check_former_standby || [ "$standby_promoted" -eq 0 ] || die "the server in $dir keeps its standby: $standby_problem"
    start_server "-c listen_addresses='' -c synchronous_standby_names=''"
    trap stop_server EXIT
  fi
  [ "$(replication_query "$dir" 'SELECT pg_is_in_recovery()')" = f ] \
    || die "the server in $dir is a standby; detach runs on its primary"
  admin_psql -d postgres -c 'ALTER SYSTEM RESET synchronous_standby_names' -c 'ALTER SYSTEM RESET synchronous_commit' >/dev/null
  replication_query "$dir" 'SELECT pg_reload_conf()' >/dev/null
  local i
  for i in $(seq 1 50); do
    [ -z "$(replication_query "$dir" 'SHOW synchronous_standby_names')" ] && break
    sleep 0.1
  done
  # The standby's way in goes with it.
  replication_query "$dir" "SELECT pg_terminate_backend(pid) FROM pg_stat_replication WHERE usename = '$replicator'" >/dev/null
  for i in $(seq 1 50); do
    [ -z "$(replication_query "$dir" "SELECT 1 FROM pg_replication_slots WHERE slot_name = '$standby_name' AND active")" ] && break
    sleep 0.2
  done
  replication_query "$dir" "SELECT pg_drop_replication_slot('$standby_name') FROM pg_replication_slots WHERE slot_name = '$standby_name'" >/dev/null
  replication_query "$dir" "DROP ROLE IF EXISTS $replicator" >/dev/null
  rm -f "$dir/standby.pgpass"
  echo "archery-server: the server in $dir has no standby now; commits no longer wait for one"
}
