-- From the first server's schema (no version stored) to version 2: every report names its year,
-- discipline, competition and archer; the request id and the settling of saves (WebRequests);
-- the audit trail; the check of a report at insert; the schema version. archery-server runs
-- this in one transaction and then stores version 2, as it does every step after the first.
-- The members' logins get the bounds that add-login gives; their passwords stay as they are.

DO $$
DECLARE
  incomplete bigint;
BEGIN
  SELECT count(*) INTO incomplete FROM WebResults
  WHERE KOLLET IS NULL OR KOLLPA IS NULL OR CLAKLU IS NULL OR CLASIF IS NULL OR RTENAZ IS NULL;
  IF incomplete > 0 THEN
    RAISE EXCEPTION '% reports lack a year, discipline, archer or competition name; complete or remove them first', incomplete;
  END IF;
END
$$;

-- The client's request id, set by the saving transaction: a save whose reply was lost can be
-- looked up after a reconnect, and one sent again is refused by the unique index. The key stays
-- after the twenty columns the client inserts by position.
ALTER TABLE WebResults
  ALTER COLUMN KOLLET SET NOT NULL,
  ALTER COLUMN KOLLPA SET NOT NULL,
  ALTER COLUMN CLAKLU SET NOT NULL,
  ALTER COLUMN CLASIF SET NOT NULL,
  ALTER COLUMN RTENAZ SET NOT NULL,
  ADD COLUMN WEBREQ uuid DEFAULT nullif(current_setting('archery.request', true), '')::uuid;
CREATE UNIQUE INDEX webresults_request ON WebResults (WEBREQ);

-- Who changed a report, from where and when: every insert, update and delete of WebResults,
-- written by a trigger that runs with its owner's rights, so the client can neither read nor
-- change it.
CREATE TABLE WebResultsAudit (
  AUDID     bigserial   PRIMARY KEY,
  AUDLOGIN  text        NOT NULL,                          -- the login that made the change
  AUDADDR   inet,                                          -- the client's address (none over the local socket)
  AUDTIME   timestamptz NOT NULL DEFAULT clock_timestamp(),
  AUDOP     text        NOT NULL CHECK (AUDOP IN ('INSERT', 'UPDATE', 'DELETE')),
  WEBID     bigint      NOT NULL,
  AUDOLD    jsonb,                                         -- the row before (not for INSERT)
  AUDNEW    jsonb                                          -- the row after (not for DELETE)
);
CREATE INDEX webresultsaudit_webid ON WebResultsAudit (WEBID);

CREATE FUNCTION webresults_audit() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  INSERT INTO WebResultsAudit (AUDLOGIN, AUDADDR, AUDOP, WEBID, AUDOLD, AUDNEW)
  VALUES (session_user, inet_client_addr(), TG_OP,
          CASE WHEN TG_OP = 'DELETE' THEN OLD.WEBID ELSE NEW.WEBID END,
          CASE WHEN TG_OP = 'INSERT' THEN NULL ELSE to_jsonb(OLD) END,
          CASE WHEN TG_OP = 'DELETE' THEN NULL ELSE to_jsonb(NEW) END);
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION webresults_audit() FROM PUBLIC;

CREATE TRIGGER webresults_audit AFTER INSERT OR UPDATE OR DELETE ON WebResults
  FOR EACH ROW EXECUTE FUNCTION webresults_audit();

-- The schema's version, one row: archery-server writes each step's after it. Granted to no one.
CREATE TABLE ArcheryVersion (
  Version integer NOT NULL CHECK (Version >= 1),
  One     boolean PRIMARY KEY DEFAULT true CHECK (One)
);

-- The audit table (WebResultsAudit) is granted to no one: only the trigger and staff reach it.

-- Settling a save whose outcome the client does not know.
--
-- A network may hold an insert and release it long after the client gave up on it; the server
-- starts the statement time-out only when the statement arrives, so the client cannot stop it.
-- Every request id an insert carried is recorded here, and so is every id the client settled
-- without finding it stored. The primary key is the per-id lock: an insert and a settle of the
-- same id wait for each other, so a late insert and the settle can never both win.
CREATE TABLE WebRequests (
  WEBREQ   uuid        PRIMARY KEY,
  REQSTATE text        NOT NULL CHECK (REQSTATE IN ('stored', 'abandoned')),
  REQTIME  timestamptz NOT NULL DEFAULT clock_timestamp(),
  REQLOGIN text        NOT NULL DEFAULT session_user
);

CREATE FUNCTION webresults_request() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  state text;
BEGIN
  IF NEW.WEBREQ IS NULL THEN
    RETURN NEW;
  END IF;
  INSERT INTO WebRequests (WEBREQ, REQSTATE) VALUES (NEW.WEBREQ, 'stored') ON CONFLICT DO NOTHING;
  IF FOUND THEN
    RETURN NEW;
  END IF;
  SELECT REQSTATE INTO state FROM WebRequests WHERE WEBREQ = NEW.WEBREQ;
  IF state = 'abandoned' THEN
    RAISE EXCEPTION 'The report''s request was settled as not stored; it is not stored now'
      USING ERRCODE = 'check_violation';
  END IF;
  -- Stored before (and perhaps deleted since): never a second time.
  RAISE EXCEPTION 'The report''s request is stored already'
    USING ERRCODE = 'unique_violation', CONSTRAINT = 'webresults_request';
END
$$;
REVOKE ALL ON FUNCTION webresults_request() FROM PUBLIC;

CREATE TRIGGER webresults_request BEFORE INSERT ON WebResults
  FOR EACH ROW EXECUTE FUNCTION webresults_request();

-- Gives the report stored under the request id, or null; after a null an insert carrying the
-- id is refused whenever it arrives. Asking again gives the same answer.
CREATE FUNCTION webresults_settle(request uuid) RETURNS bigint STRICT
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  stored bigint;
BEGIN
  INSERT INTO WebRequests (WEBREQ, REQSTATE) VALUES (request, 'abandoned') ON CONFLICT DO NOTHING;
  IF FOUND THEN
    RETURN NULL;
  END IF;
  SELECT WEBID INTO stored FROM WebResults WHERE WEBREQ = request;
  RETURN stored;
END
$$;
REVOKE ALL ON FUNCTION webresults_settle(uuid) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION webresults_settle(uuid) TO archery_client;

-- What a report must be when it is inserted.
--
-- A member's login could send any values with psql; a report from the client is taken only as
-- the program makes it: numbered '999', unconfirmed, of one competition of the calendar, of one
-- member of the register with that member's name and club, in a category of the member's sex
-- and a bow style of the list, each name the list's own. Staff load confirmed results as the
-- owner, unchecked. The register may change later: the check is at insert only.

-- A text as the client sends it: trailing blanks dropped, an empty text as NULL.
CREATE FUNCTION webresults_sent(value text) RETURNS text
  LANGUAGE sql IMMUTABLE SET search_path = pg_catalog AS $$
  SELECT nullif(rtrim(value, ' '), '')
$$;
REVOKE ALL ON FUNCTION webresults_sent(text) FROM PUBLIC;

CREATE FUNCTION webresults_check() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  members integer;
  member  record;
BEGIN
  -- pg_has_role counts a superuser as a member of every role; the owner is one.
  IF NOT pg_has_role(session_user, 'archery_client', 'MEMBER')
     OR (SELECT rolsuper FROM pg_roles WHERE rolname = session_user) THEN
    RETURN NEW;
  END IF;

  IF NEW.KOLZAP IS DISTINCT FROM '999' OR NEW.RTEZAP IS DISTINCT FROM '999'
     OR NEW.REZPOT IS DISTINCT FROM false OR NEW.TMPPOT IS DISTINCT FROM false THEN
    RAISE EXCEPTION 'A report from the client must be numbered 999 and not confirmed'
      USING ERRCODE = 'check_violation';
  END IF;

  PERFORM 1 FROM lb01kolSel k
  WHERE k.KolLet = NEW.KOLLET AND k.KolLpa = NEW.KOLLPA
    AND k.KOLDOD IS NOT DISTINCT FROM NEW.KOLDOD
    AND webresults_sent(k.KOLTIP) IS NOT DISTINCT FROM NEW.KOLTIP
    AND webresults_sent(k.KOLKRA) IS NOT DISTINCT FROM NEW.KOLKRA
    AND webresults_sent(k.KOLNAZ) IS NOT DISTINCT FROM NEW.RTENAZ;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'The report names no competition of the calendar'
      USING ERRCODE = 'check_violation';
  END IF;

  -- As the member statement finds the archer: one row, or none at all.
  SELECT count(*) INTO members FROM lz04cla c
  WHERE c.ClaDrz = 'SVN' AND c.ClaKlu = NEW.CLAKLU AND c.ClaSif = NEW.CLASIF;
  IF members <> 1 THEN
    RAISE EXCEPTION 'The report''s card code names no member of the register'
      USING ERRCODE = 'check_violation';
  END IF;
  SELECT c.ClaPri || ' ' || c.ClaIme AS name, coalesce(c.ClaSpo, '') AS sex INTO member FROM lz04cla c
  WHERE c.ClaDrz = 'SVN' AND c.ClaKlu = NEW.CLAKLU AND c.ClaSif = NEW.CLASIF;
  -- The window saves only while the name label shows a text.
  IF member.name IS NULL OR member.name = ''
     OR webresults_sent(member.name) IS DISTINCT FROM NEW.CLAIME THEN
    RAISE EXCEPTION 'The report''s archer is not named as in the register'
      USING ERRCODE = 'check_violation';
  END IF;

  PERFORM 1 FROM lz03klu u
  WHERE u.KluDrz = 'SVN' AND u.KluSif = NEW.CLAKLU AND u.KluNaz <> ''
    AND webresults_sent(u.KluNaz) IS NOT DISTINCT FROM NEW.KLUNAZ;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'The report''s club is not named as in the register'
      USING ERRCODE = 'check_violation';
  END IF;

  PERFORM 1 FROM la03kat t
  WHERE t.KatSpo = member.sex
    AND webresults_sent(t.KatSpo || t.KatSif) = NEW.KATKLJ
    AND webresults_sent(t.KatNaz) IS NOT DISTINCT FROM NEW.KATNAZ;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'The report''s category is not a category of the archer''s sex'
      USING ERRCODE = 'check_violation';
  END IF;

  PERFORM 1 FROM la05lok s
  WHERE webresults_sent(s.LslSif) = NEW.LSLSIF
    AND webresults_sent(s.LslNaz) IS NOT DISTINCT FROM NEW.LSLNAZ;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'The report''s bow style is not one of the list'
      USING ERRCODE = 'check_violation';
  END IF;

  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION webresults_check() FROM PUBLIC;

-- Named to fire before webresults_request (triggers fire in name order), so that a refused
-- report takes no request id's lock.
CREATE TRIGGER webresults_check BEFORE INSERT ON WebResults
  FOR EACH ROW EXECUTE FUNCTION webresults_check();

-- Only the administrator reaches the server's own databases.
REVOKE CONNECT ON DATABASE postgres, template1 FROM PUBLIC;

-- The rights belong to the group archery_client; each member has a login of its own in it,
-- made with a generated password by archery-server (init, add-login), so that the audit trail
-- names the member and no member can end another's sessions or change another's login.
DO $$
DECLARE
  member name;
BEGIN
  FOR member IN
    SELECT r.rolname FROM pg_roles r
    JOIN pg_auth_members m ON m.member = r.oid
    JOIN pg_roles g ON g.oid = m.roleid AND g.rolname = 'archery_client'
    WHERE r.rolcanlogin AND NOT r.rolsuper
  LOOP
    EXECUTE format('ALTER ROLE %I CONNECTION LIMIT 10', member);
    EXECUTE format('ALTER ROLE %I SET statement_timeout = %L', member, '10min');
    EXECUTE format('ALTER ROLE %I SET idle_in_transaction_session_timeout = %L', member, '5min');
  END LOOP;
END
$$;
