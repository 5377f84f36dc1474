# A server's life: init, start, stop and status. Sourced by archery-server.

cmd_init() {
  local port=12005 host=localhost listen=127.0.0.1 empty=0
  while [ $# -gt 0 ]; do
    case $1 in
      --port)   need_value "$@"; check_port "$2"; port=$2; shift 2 ;;
      --host)   need_value "$@"; check_host "$2"; host=$2; shift 2 ;;
      --listen) need_value "$@"; listen=$2; shift 2 ;;
      --empty)  empty=1; shift ;;
      *) usage ;;
    esac
  done
  open_folder create
  [ -e "$data" ] || [ -e "$dir/connection.ini" ] \
    && die "$dir already holds a server; stop it and remove the folder, or choose another folder"
  command -v openssl >/dev/null || die "openssl is missing; run scripts/setup as root"

  make_server_folders
  as_server "$pgbin/initdb" -D "$data" -U "$admin" -E UTF8 --locale=C.UTF-8 \
    --auth-local=reject --auth-host=reject >/dev/null

  # TLS: a CA of this server's own. Its key stays in DIR alone, readable by the caller alone, to
  # sign a standby's certificate, so that one CA file serves the client for both; whoever holds
  # it can make a certificate that the members' programs take for the federation's server.
  privately openssl req -x509 -new -nodes -newkey rsa:2048 -days 3650 -subj "/CN=Archery CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  chmod 600 "$dir/ca.key"
  chmod 644 "$dir/ca.crt"
  make_server_certificate "$host" "$dir/ca.crt" "$dir/ca.key"

  cat >> "$data/postgresql.conf" <<EOF

# Archery server
port = $port
listen_addresses = '$listen'
unix_socket_directories = '$socket'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_min_protocol_version = 'TLSv1.2'
password_encryption = 'scram-sha-256'
EOF
  write_limits_conf
  write_hba
  write_ident

  start_server
  admin_psql -d postgres -c 'CREATE DATABASE "Archery"'
  take_steps 0 "$(program_version)"
  [ "$empty" -eq 1 ] || admin_psql -d Archery -f "$share/sample.sql" >/dev/null

  local password
  password=$(new_password)
  create_login "$client" "$password"
  write_client_settings "$dir" "$client" "$host" "$port" "$password"
  unset password

  as_server "$pgbin/pg_ctl" -D "$data" -w stop >/dev/null
  echo "archery-server: server made in $dir (host $host, port $port); connection settings in $dir/connection.ini"
}

cmd_start() {
  local port=
  while [ $# -gt 0 ]; do
    case $1 in
      --port) need_value "$@"; check_port "$2"; port=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  open_folder
  require_server
  if [ -n "$port" ] && [ "$port" != "$(server_port)" ]; then
    is_running && die "the server in $dir is running on port $(server_port); stop it first"
    # A new port for the server, and for the client's settings and password-file line.
    sed -i "s/^port = [0-9]*/port = $port/" "$data/postgresql.conf"
    local folder h u pw
    for folder in "$dir" "$dir"/logins/*; do
      [ -f "$folder/client.pgpass" ] || continue
      IFS=: read -r h _ _ u pw < "$folder/client.pgpass"
      write_client_settings "$folder" "$u" "$h" "$port" "$pw"
    done
    unset pw
  fi
  if is_running; then
    echo "archery-server: the server in $dir is already running on port $(server_port)"
    return 0
  fi
  check_former_standby || die "the server in $dir is not started, lest two servers take reports: $standby_problem"
  # The schema is looked at before anyone may log in.
  start_local
  local version
  version=$(schema_version) || { stop_server; exit 1; }
  stop_server
  [ "$version" -ge "$(program_version)" ] \
    || die "the server in $dir has schema version $version, older than this program's $(program_version); upgrade it with: archery-server upgrade $dir"
  start_server
  echo "archery-server: the server in $dir is running on port $(server_port)"
}

cmd_stop() {
  no_options "$@"
  open_folder
  require_server
  if ! is_running; then
    echo "archery-server: the server in $dir is not running"
    return 0
  fi
  stop_server
  echo "archery-server: the server in $dir has stopped"
}

cmd_status() {
  no_options "$@"
  open_folder
  require_server
  if ! is_running; then
    echo "archery-server: the server in $dir is not running"
    check_former_standby || echo "archery-server: start refuses it: $standby_problem"
    exit 3
  fi
  echo "archery-server: the server in $dir is running on port $(server_port)"
  local line
  if [ "$(admin_psql -d postgres -At -c 'SELECT pg_is_in_recovery()')" = t ]; then
    line=$(admin_psql -d postgres -At -F ' ' -c "
      SELECT coalesce((SELECT sender_host || ':' || sender_port FROM pg_stat_wal_receiver), 'none'),
             coalesce((SELECT status FROM pg_stat_wal_receiver), 'stopped'),
             coalesce(pg_wal_lsn_diff(pg_last_wal_receive_lsn(), pg_last_wal_replay_lsn()), 0),
             coalesce(to_char(pg_last_xact_replay_timestamp(), 'YYYY-MM-DD\"T\"HH24:MI:SS'), 'none')")
    local from state received last
    read -r from state received last <<< "$line"
    echo "archery-server: it is a standby of $from ($state); $received bytes received and not yet applied; last commit applied at $last"
  else
    line=$(admin_psql -d postgres -At -F ' ' -c "
      SELECT state, sync_state,
             coalesce(pg_wal_lsn_diff(pg_current_wal_lsn(), replay_lsn), 0),
             coalesce(extract(epoch FROM replay_lag)::numeric(12,3)::text, '0')
      FROM pg_stat_replication WHERE application_name = '$standby_name'")
    if [ -n "$line" ]; then
      local state sync behind lag
      read -r state sync behind lag <<< "$line"
      echo "archery-server: it is the primary; its standby is $state ($sync), $behind bytes behind, replay lag $lag s"
    elif [ -n "$(admin_psql -d postgres -At -c 'SHOW synchronous_standby_names')" ]; then
      echo "archery-server: it is the primary; its standby is away: saves wait for it (or run: archery-server detach $dir)"
      check_former_standby || echo "archery-server: $standby_problem"
    else
      echo "archery-server: it is the primary; it has no standby"
    fi
  fi
}
