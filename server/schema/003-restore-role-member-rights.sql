-- From version 2 to 3: restore writes a backup's data as a login of its own that may only add
-- rows to the schema's tables; members lose the rights that let them lock others out, and what
-- one member's login can do to the others is bounded: it locks no more than a row, keeps no
-- transaction open past the server's limit, and makes no large objects.

-- The restore command's login (archery-server restore): it adds the rows of a backup to these
-- tables and can do nothing else, so that a crafted file cannot run code as the administrator.
-- It logs in over the local socket only, as the server's own user; its rows skip the policies
-- (COPY takes no policy) and, with session_replication_role, the triggers: the audit trail and
-- the request ledger come from the backup as they were.
CREATE ROLE archery_restore LOGIN BYPASSRLS;
GRANT CONNECT ON DATABASE "Archery" TO archery_restore;
GRANT USAGE ON SCHEMA public TO archery_restore;
GRANT INSERT ON la04lpa, la03kat, la05lok, la06tlt, lz03klu, lz04cla, lb01kolSel, WebResults, WebResultsAudit,
  WebRequests TO archery_restore;
GRANT UPDATE ON SEQUENCE webresults_webid_seq, webresultsaudit_audid_seq TO archery_restore;
GRANT SET ON PARAMETER session_replication_role TO archery_restore;

-- Reading and adding only: with no UPDATE, DELETE or TRUNCATE right on a table, a member's
-- LOCK TABLE takes ACCESS SHARE or ROW EXCLUSIVE at most, and SELECT ... FOR UPDATE or SHARE is
-- refused, so no member can hold a lock that stops another's look-up, save or correction.
-- Corrections and withdrawals go through webresults_correct and webresults_withdraw below,
-- which lock the one row they change.
REVOKE DELETE ON WebResults FROM archery_client;
REVOKE UPDATE (KOLDOD, SKUZAD, REZUVR) ON WebResults FROM archery_client;
DROP POLICY popravi ON WebResults;
DROP POLICY brisi ON WebResults;

-- A correction of an unconfirmed report in place, as the live list sends it: keys names the row
-- ({"webid": …}), changes holds the new values of what a member may correct (date, score,
-- placement), shown the values the list showed. The row changes only while it is unconfirmed and
-- still holds every shown value, and comes back as stored; otherwise no row comes back.
CREATE FUNCTION webresults_correct(keys jsonb, changes jsonb, shown jsonb) RETURNS SETOF WebResults
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  old     WebResults;
  seen    WebResults;
  wanted  WebResults;
  stored  WebResults;
BEGIN
  IF jsonb_typeof(keys) IS DISTINCT FROM 'object' OR jsonb_typeof(changes) IS DISTINCT FROM 'object'
     OR jsonb_typeof(shown) IS DISTINCT FROM 'object'
     OR (SELECT array_agg(k) FROM jsonb_object_keys(keys) k) IS DISTINCT FROM ARRAY['webid'] THEN
    RAISE EXCEPTION 'A correction names its report by webid and gives its changes and shown values as objects'
      USING ERRCODE = 'invalid_parameter_value';
  END IF;
  IF EXISTS (SELECT 1 FROM jsonb_object_keys(changes) k WHERE k NOT IN ('koldod', 'skuzad', 'rezuvr')) THEN
    RAISE EXCEPTION 'permission denied for table webresults' USING ERRCODE = 'insufficient_privilege';
  END IF;
  SELECT * INTO old FROM WebResults WHERE WEBID = (keys->>'webid')::bigint AND NOT REZPOT FOR UPDATE;
  IF NOT FOUND THEN
    RETURN;
  END IF;
  IF EXISTS (SELECT 1 FROM jsonb_object_keys(shown) k WHERE NOT to_jsonb(old) ? k) THEN
    RAISE EXCEPTION 'A shown value names no column of webresults' USING ERRCODE = 'undefined_column';
  END IF;
  seen := jsonb_populate_record(old, shown);
  IF to_jsonb(seen) IS DISTINCT FROM to_jsonb(old) THEN
    RETURN; -- changed by someone else meanwhile
  END IF;
  wanted := jsonb_populate_record(old, changes);
  UPDATE WebResults SET KOLDOD = wanted.KOLDOD, SKUZAD = wanted.SKUZAD, REZUVR = wanted.REZUVR
  WHERE WEBID = old.WEBID
  RETURNING * INTO stored;
  RETURN NEXT stored;
END
$$;
REVOKE ALL ON FUNCTION webresults_correct(jsonb, jsonb, jsonb) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION webresults_correct(jsonb, jsonb, jsonb) TO archery_client;

-- A withdrawal of an unconfirmed report: keys names the row; gives the number of rows deleted.
CREATE FUNCTION webresults_withdraw(keys jsonb) RETURNS integer
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  deleted integer;
BEGIN
  IF jsonb_typeof(keys) IS DISTINCT FROM 'object'
     OR (SELECT array_agg(k) FROM jsonb_object_keys(keys) k) IS DISTINCT FROM ARRAY['webid'] THEN
    RAISE EXCEPTION 'A withdrawal names its report by webid' USING ERRCODE = 'invalid_parameter_value';
  END IF;
  DELETE FROM WebResults WHERE WEBID = (keys->>'webid')::bigint AND NOT REZPOT;
  GET DIAGNOSTICS deleted = ROW_COUNT;
  RETURN deleted;
END
$$;
REVOKE ALL ON FUNCTION webresults_withdraw(jsonb) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION webresults_withdraw(jsonb) TO archery_client;

-- A large object belongs to its maker and outlives the session: a member's would stop its login
-- from being dropped and a backup from being restored. No login but the administrator makes one.
REVOKE EXECUTE ON FUNCTION lo_creat(integer), lo_create(oid), lo_from_bytea(oid, bytea), lo_import(text),
  lo_import(text, oid) FROM PUBLIC;

-- A member's transaction open longer than archery.transaction_limit (postgresql.conf) is ended by
-- the server: pg_cron runs this every minute as the administrator, in a session of its own that no
-- member's SET or ALTER ROLE reaches.
CREATE EXTENSION pg_cron;
REVOKE ALL ON SCHEMA cron FROM PUBLIC;

CREATE FUNCTION archery_end_long_transactions() RETURNS integer
  LANGUAGE sql SET search_path = pg_catalog AS $$
  SELECT count(pg_terminate_backend(a.pid))::integer
  FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid
  WHERE a.xact_start < clock_timestamp()
                       - coalesce(nullif(current_setting('archery.transaction_limit', true), ''), '10min')::interval
    AND NOT r.rolsuper AND pg_has_role(r.oid, 'archery_client', 'MEMBER')
$$;
REVOKE ALL ON FUNCTION archery_end_long_transactions() FROM PUBLIC;
SELECT cron.schedule('archery_end_long_transactions', '* * * * *', 'SELECT archery_end_long_transactions()');
