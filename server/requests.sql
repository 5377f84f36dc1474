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
GRANT INSERT ON WebRequests TO archery_restore;
