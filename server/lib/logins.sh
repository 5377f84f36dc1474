# Members' logins: add-login and remove-login. Sourced by archery-server.

# A member's login name reaches SQL only after this check, and then only as a psql variable.
check_login_name() { # login
  local LC_ALL=C # [a-z] as ASCII, whatever the caller's locale
  [[ $1 =~ ^[a-z][a-z0-9_]{0,62}$ ]] \
    || die "a login is a lower-case letter, then lower-case letters, digits or '_' (63 in all), not $(printf %q "$1")"
  case $1 in
    archery_*|pg_*|postgres|public|none|current_user|current_role|session_user|user)
      die "'$1' is a name of the server's own, not a member's login" ;;
  esac
}

login_query() { # login SQL naming the login as :'login'; prints the result unaligned
  printf '%s\n' "$2" | admin_psql -d Archery -At -v login="$1" -f -
}

# What add-login and remove-login need first: one valid login name and the running server.
login_command_setup() { # login
  [ $# -eq 1 ] || usage
  open_folder
  require_server
  check_login_name "$1"
  require_running
}

cmd_add_login() {
  login_command_setup "$@"
  local login=$1
  [ -z "$(login_query "$login" "SELECT 1 FROM pg_roles WHERE rolname = :'login'")" ] \
    || die "the server in $dir already has a role '$login'"
  local folder=$dir/logins/$login
  [ ! -e "$folder" ] || die "$folder already exists; remove it first"

  # The name the server's certificate was made for, and the port the server listens on now.
  local cn
  cn=$(openssl x509 -in "$data/server.crt" -noout -subject -nameopt RFC2253 | sed -n 's/^subject=CN=//p')
  [ -n "$cn" ] || die "cannot read the host name from the server's certificate $data/server.crt"

  mkdir -p -m 700 "$dir/logins"
  mkdir -m 700 "$folder"
  install -m 644 "$dir/ca.crt" "$folder/ca.crt"
  local password
  password=$(new_password)
  write_client_settings "$folder" "$login" "$cn" "$(server_port)" "$password"
  create_login "$login" "$password" || { rm -rf "$folder"; die "the login '$login' was not made"; }
  unset password
  echo "archery-server: login '$login' made; its connection settings are in $folder"
}

cmd_remove_login() {
  login_command_setup "$@"
  local login=$1
  [ -n "$(login_query "$login" "SELECT 1 FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid
                                  JOIN pg_roles g ON g.oid = m.roleid AND g.rolname = 'archery_client'
                                WHERE r.rolname = :'login' AND NOT r.rolsuper")" ] \
    || die "'$login' is not a member's login on the server in $dir"
  # No new session first; one that was logging in meanwhile is ended after the drop, by the
  # role's id.
  printf '%s\n' \
    "SELECT oid AS roleid FROM pg_roles WHERE rolname = :'login' \\gset" \
    "ALTER ROLE :\"login\" NOLOGIN;" \
    "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE usesysid = :roleid;" \
    "DROP ROLE :\"login\";" \
    "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE usesysid = :roleid;" \
    | admin_psql -d Archery -v login="$login" -f - >/dev/null
  rm -rf "$dir/logins/$login"
  echo "archery-server: login '$login' removed"
}
