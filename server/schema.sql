-- The federation's register, calendar, code lists and the report table, in database "Archery".
-- The client's statements are fixed text written for the federation's earlier server; the
-- schema is shaped so that they run here unchanged.

-- The member statement joins surname and first name with '+'.
CREATE OPERATOR + (LEFTARG = text, RIGHTARG = text, FUNCTION = textcat);

-- Code lists
CREATE TABLE la04lpa (                       -- disciplines
  LpaSif varchar(1)  PRIMARY KEY,
  LpaNaz varchar(20) NOT NULL
);

CREATE TABLE la03kat (                       -- categories; the client's key search passes code, then sex
  KatSpo varchar(1)  NOT NULL,
  KatSif varchar(1)  NOT NULL,
  KatNaz varchar(30) NOT NULL,
  PRIMARY KEY (KatSif, KatSpo)
);

CREATE TABLE la05lok (                       -- bow styles
  LslSif varchar(2)  PRIMARY KEY,
  LslNaz varchar(30) NOT NULL
);

CREATE TABLE la06tlt (                       -- competition types per discipline
  TLTLPA varchar(1)  NOT NULL,
  TLTZAP varchar(2)  NOT NULL,
  TLTNAZ varchar(40) NOT NULL,
  PRIMARY KEY (TLTLPA, TLTZAP)
);

-- Register
CREATE TABLE lz03klu (                       -- clubs
  KluDrz varchar(3)  NOT NULL,
  KluSif varchar(3)  NOT NULL,
  KluNaz varchar(60) NOT NULL,
  PRIMARY KEY (KluDrz, KluSif)
);

-- Members carry no unique key: the register is known to hold duplicate rows, and the
-- client treats a card code with two rows as unknown.
CREATE TABLE lz04cla (
  ClaDrz varchar(3)  NOT NULL,
  ClaKlu varchar(3)  NOT NULL,
  ClaSif varchar(5)  NOT NULL,
  ClaPri varchar(30),
  ClaIme varchar(25),
  ClaSpo varchar(1)
);
CREATE INDEX lz04cla_izkaznica ON lz04cla (ClaDrz, ClaKlu, ClaSif);

-- Calendar; KolZap numbers a competition within its year and discipline.
CREATE TABLE lb01kolSel (
  KolLet varchar(4)  NOT NULL,
  KolLpa varchar(1)  NOT NULL,
  KolZap varchar(3)  NOT NULL,
  KOLDOD date,
  KOLDDO date,
  KOLTIP varchar(2),
  KOLKRA varchar(30),
  KOLNAZ varchar(40),
  PRIMARY KEY (KolLet, KolLpa, KolZap)
);

-- Reports. The client inserts by position, so the first twenty columns keep their order;
-- the key comes after them and takes its default. Every report names its year, discipline,
-- competition and archer: a row without them could never be listed or confirmed.
CREATE TABLE WebResults (
  KOLLET varchar(4)  NOT NULL,               --  1 year
  KOLLPA varchar(1)  NOT NULL,               --  2 discipline
  KOLZAP varchar(3),                         --  3 '999' for reports from the client
  RTEZAP varchar(3),                         --  4 '999' likewise
  CLAKLU varchar(3)  NOT NULL,               --  5 club code
  CLASIF varchar(5)  NOT NULL,               --  6 member code
  KOLTIP varchar(2),                         --  7 competition type
  KATKLJ varchar(2)  NOT NULL,               --  8 category key: sex, then category
  LSLSIF varchar(2)  NOT NULL,               --  9 bow style
  KOLDOD date,                               -- 10 competition date
  KOLKRA varchar(30),                        -- 11 place
  RTENAZ varchar(40) NOT NULL,               -- 12 competition name
  KLUNAZ varchar(60),                        -- 13 club name
  CLAIME varchar(60),                        -- 14 archer's name
  KATNAZ varchar(30),                        -- 15
  LSLNAZ varchar(30),                        -- 16
  SKUZAD smallint    NOT NULL CHECK (SKUZAD BETWEEN 1 AND 2160),  -- 17 score
  REZUVR smallint    NOT NULL CHECK (REZUVR BETWEEN 1 AND 999),   -- 18 placement
  REZPOT boolean     NOT NULL DEFAULT false, -- 19 confirmed
  TMPPOT boolean     NOT NULL DEFAULT false, -- 20
  WEBID  bigserial   PRIMARY KEY,
  -- The client's request id, set by the saving transaction: a save whose reply was lost can be
  -- looked up after a reconnect, and one sent again is refused by the unique index.
  WEBREQ uuid        DEFAULT nullif(current_setting('archery.request', true), '')::uuid
);
CREATE UNIQUE INDEX webresults_request ON WebResults (WEBREQ);

-- The client's unconfirmed-results statement: one archer's reports of a year and discipline.
CREATE INDEX webresults_nepotrjeni ON WebResults (KOLLET, KOLLPA, CLAKLU, CLASIF)
  WHERE ( KOLZAP = '999' ) and ( not REZPOT );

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

-- The schema's version, one row: init writes this program's, archery-server upgrade each step's.
-- Granted to no one.
CREATE TABLE ArcheryVersion (
  Version integer NOT NULL CHECK (Version >= 1),
  One     boolean PRIMARY KEY DEFAULT true CHECK (One)
);
