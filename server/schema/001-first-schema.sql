-- Version 1: the schema of the first release, its tables and then its roles, as that server made
-- them (it stored no version). Each later step changes it to the next version; a new server
-- takes every step in order.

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
-- the key comes after them and takes its default.
CREATE TABLE WebResults (
  KOLLET varchar(4),                         --  1 year
  KOLLPA varchar(1),                         --  2 discipline
  KOLZAP varchar(3),                         --  3 '999' for reports from the client
  RTEZAP varchar(3),                         --  4 '999' likewise
  CLAKLU varchar(3),                         --  5 club code
  CLASIF varchar(5),                         --  6 member code
  KOLTIP varchar(2),                         --  7 competition type
  KATKLJ varchar(2)  NOT NULL,               --  8 category key: sex, then category
  LSLSIF varchar(2)  NOT NULL,               --  9 bow style
  KOLDOD date,                               -- 10 competition date
  KOLKRA varchar(30),                        -- 11 place
  RTENAZ varchar(40),                        -- 12 competition name
  KLUNAZ varchar(60),                        -- 13 club name
  CLAIME varchar(60),                        -- 14 archer's name
  KATNAZ varchar(30),                        -- 15
  LSLNAZ varchar(30),                        -- 16
  SKUZAD smallint    NOT NULL CHECK (SKUZAD BETWEEN 1 AND 2160),  -- 17 score
  REZUVR smallint    NOT NULL CHECK (REZUVR BETWEEN 1 AND 999),   -- 18 placement
  REZPOT boolean     NOT NULL DEFAULT false, -- 19 confirmed
  TMPPOT boolean     NOT NULL DEFAULT false, -- 20
  WEBID  bigserial   PRIMARY KEY
);

-- The client's unconfirmed-results statement: one archer's reports of a year and discipline.
CREATE INDEX webresults_nepotrjeni ON WebResults (KOLLET, KOLLPA, CLAKLU, CLASIF)
  WHERE ( KOLZAP = '999' ) and ( not REZPOT );

-- Least privilege for the client: it reads the register and code lists, and may add,
-- correct and withdraw only reports that are not confirmed yet.
-- The login role itself (with its generated password) is made by archery-server.

REVOKE ALL ON DATABASE "Archery" FROM PUBLIC;
REVOKE ALL ON SCHEMA public FROM PUBLIC;

CREATE ROLE archery_client NOLOGIN;
GRANT CONNECT ON DATABASE "Archery" TO archery_client;
GRANT USAGE ON SCHEMA public TO archery_client;

GRANT SELECT ON la04lpa, la03kat, la05lok, la06tlt, lz03klu, lz04cla, lb01kolSel TO archery_client;

GRANT SELECT, DELETE ON WebResults TO archery_client;
GRANT INSERT (KOLLET, KOLLPA, KOLZAP, RTEZAP, CLAKLU, CLASIF, KOLTIP, KATKLJ, LSLSIF, KOLDOD,
              KOLKRA, RTENAZ, KLUNAZ, CLAIME, KATNAZ, LSLNAZ, SKUZAD, REZUVR, REZPOT, TMPPOT)
  ON WebResults TO archery_client;
GRANT UPDATE (KOLDOD, SKUZAD, REZUVR) ON WebResults TO archery_client;
GRANT USAGE ON SEQUENCE webresults_webid_seq TO archery_client;

-- With row-level security on, a command without a policy is refused.
ALTER TABLE WebResults ENABLE ROW LEVEL SECURITY;
CREATE POLICY beri    ON WebResults FOR SELECT TO archery_client USING (true);
CREATE POLICY vnesi   ON WebResults FOR INSERT TO archery_client WITH CHECK (not REZPOT);
CREATE POLICY popravi ON WebResults FOR UPDATE TO archery_client USING (not REZPOT) WITH CHECK (not REZPOT);
CREATE POLICY brisi   ON WebResults FOR DELETE TO archery_client USING (not REZPOT);
