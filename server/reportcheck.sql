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
