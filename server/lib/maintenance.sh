# A server's upkeep: backup, restore and upgrade. Sourced by archery-server.

# The server's database, whole and consistent (one snapshot), for restore. Written beside FILE
# and renamed when complete, so FILE is never a dump cut short. pg_cron's job table is this
# server's own, not data to restore.
cmd_backup() {
  [ $# -eq 1 ] || usage
  local file=$1
  open_folder
  require_server
  require_running
  local part=$file.partial
  privately "$pgbin/pg_dump" -h "$socket" -p "$(server_port)" -U "$admin" -d Archery -Fc --exclude-table-data='cron.*' -f "$part" \
    || { rm -f "$part"; die "no backup of the server in $dir was made"; }
  mv -f "$part" "$file"
  echo "archery-server: the server in $dir is backed up in $file"
}

# The schema version a dump was made at: its ArcheryVersion row, or the first without one.
dump_version() { # toc dump
  if ! grep -Eq '^[0-9]+; [0-9]+ [0-9]+ TABLE DATA public archeryversion ' "$1"; then
    echo 1
    return
  fi
  "$pgbin/pg_restore" -a -t archeryversion -f - "$2" 2>/dev/null \
    | awk '/^COPY public\.archeryversion /{getline; print $1; exit}'
}

# Data only, into the schema init made: the target's own roles, rights and version stay. A backup
# is a file that travels, so it is data and nothing else: dumpcheck.pl lets through only the data
# of this schema's tables (each entry's COPY exactly that table's) and its sequences' values, and
# pg_restore writes them as archery_restore, which may only add rows to those tables. The
# triggers are off while the rows go in (session_replication_role, granted to that role alone),
# so the audit trail and the request ledger are the backup's and nothing is added to them; the
# sequences continue after the backup's keys.
cmd_restore() {
  [ $# -eq 1 ] || usage
  local file=$1
  open_folder
  require_server
  require_running
  [ -f "$file" ] && [ -r "$file" ] || die "$file is not a file this command can read"
  local toc list known why version target
  restore_tmp=$(mktemp -d)
  trap 'rm -rf "$restore_tmp"' EXIT
  toc=$restore_tmp/toc
  list=$restore_tmp/list
  known=$restore_tmp/known
  why=$restore_tmp/why
  "$pgbin/pg_restore" -l "$file" > "$toc" 2>/dev/null \
    || die "$file is not a dump made by: archery-server backup"
  grep -Eq '^[0-9]+; [0-9]+ [0-9]+ TABLE public webresults ' "$toc" \
    || die "$file is not a dump of an Archery database"
  version=$(dump_version "$toc" "$file")
  [[ $version =~ ^[0-9]+$ ]] || die "$file is cut short or damaged: its schema version cannot be read"
  target=$(schema_version)
  [ "$version" -eq "$target" ] \
    || die "$file holds schema version $version, the server in $dir version $target; restore it into a server of the same version (made by the same archery-server, then upgraded)"

  # This server's tables, each with the one COPY statement pg_dump writes for it, and its sequences.
  admin_psql -d Archery -At > "$known" <<'SQL'
SELECT 'table' || E'\t' || c.relname || E'\t' ||
       format('COPY %s.%s (%s) FROM stdin;', quote_ident(n.nspname), quote_ident(c.relname),
              (SELECT string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum) FROM pg_attribute a
               WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped AND a.attgenerated = ''))
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public' AND c.relkind = 'r'
UNION ALL
SELECT 'sequence' || E'\t' || c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public' AND c.relkind = 'S';
SQL
  perl "$share/dumpcheck.pl" "$file" "$known" > "$list" 2> "$why" \
    || die "$file is not restored, as it is not only data: $(head -n 1 "$why"); nothing of it is on the server in $dir"

  local reports filled
  reports=$(admin_psql -d Archery -At -c 'SELECT count(*) FROM WebResults')
  [ "$reports" -eq 0 ] \
    || die "the server in $dir already holds reports ($reports); restore only into a server made by: archery-server init DIR --empty"
  filled=$(admin_psql -d Archery -At -c "
    SELECT string_agg(c.relname, ', ' ORDER BY c.relname) FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace
    WHERE n.nspname = 'public' AND c.relkind = 'r' AND c.relname <> 'archeryversion'
      AND (xpath('/row/n/text()', query_to_xml(format('SELECT count(*) AS n FROM %I.%I', n.nspname, c.relname),
                                                false, true, '')))[1]::text::bigint > 0")
  [ -z "$filled" ] \
    || die "the server in $dir already holds data ($filled); restore only into a server made by: archery-server init DIR --empty"

  PGOPTIONS='-c session_replication_role=replica' \
    "$pgbin/pg_restore" -h "$socket" -p "$(server_port)" -U "$restorer" -d Archery -L "$list" \
      --data-only --no-owner --no-privileges --single-transaction --exit-on-error "$file" \
    || die "$file was not restored (nothing of it is on the server in $dir)"
  echo "archery-server: $file restored into the server in $dir ($(admin_psql -d Archery -At -c 'SELECT count(*) FROM WebResults') reports)"
}

# Each missing step of server/schema, with the server on its local socket only.
cmd_upgrade() {
  no_options "$@"
  open_folder
  require_server
  is_running && die "the server in $dir is running; stop it first with: archery-server stop $dir"
  [ -f "$data/standby.signal" ] && die "the server in $dir is a standby: it is upgraded through its primary"
  local target from
  target=$(program_version)
  write_ident
  write_limits_conf
  # The standby takes the steps through the WAL once the primary is started again, before any
  # save there returns.
  start_local
  trap stop_server EXIT
  from=$(schema_version)
  take_steps "$from" "$target"
  write_hba
  trap - EXIT
  stop_server
  if [ "$from" -eq "$target" ]; then
    echo "archery-server: the server in $dir already has schema version $target"
  else
    echo "archery-server: the server in $dir upgraded from schema version $from to $target"
  fi
}
