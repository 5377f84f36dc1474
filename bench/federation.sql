-- A federation-sized register on top of the sample one, for the scale benchmark: 2,000 clubs,
-- 100,000 members, 5,000 competitions a year over 2010-2024 and 1,000,000 reports of which
-- 100,000 are unconfirmed. Run as the server's owner on a server made with the sample register.
--
-- What the benchmarked window shows must be the same size as on the sample register, so:
-- the four disciplines the client lists keep exactly the sample's calendar, and the rest of
-- each year's 5,000 competitions belong to ten further disciplines (A-C, E-K) that la04lpa
-- does not list; the generated reports are of generated members only, so the sample's
-- archers keep their own lists. Pseudo-random but deterministic (multiplicative hashing).
\set ON_ERROR_STOP on
SET client_min_messages = warning;
BEGIN;

-- Clubs 041 to 2001 (199 stays without a row, as in the sample): digits up to 999, then a
-- letter and two digits.
CREATE TEMP TABLE novi_klubi AS
SELECT row_number() OVER (ORDER BY n) AS id,
       CASE WHEN n < 1000 THEN lpad(n::text, 3, '0')
            ELSE chr(65 + (n - 1000) / 100) || lpad(((n - 1000) % 100)::text, 2, '0') END AS sif
FROM generate_series(41, 2001) AS n
WHERE n <> 199;

INSERT INTO lz03klu (KluDrz, KluSif, KluNaz)
SELECT 'SVN', sif, 'LK Generirani ' || sif FROM novi_klubi;

-- Members up to 100,000 in all, spread over the new clubs.
CREATE TEMP TABLE novi_clani AS
SELECT i AS id,
       nk.sif AS klu,
       lpad((1 + (i - 1) / 1960)::text, 5, '0') AS sif,
       (ARRAY['Novak', 'Horvat', 'Kovačič', 'Krajnc', 'Zupančič', 'Potočnik', 'Kovač', 'Mlakar',
              'Kos', 'Vidmar', 'Golob', 'Turk', 'Kralj', 'Božič', 'Bizjak', 'Hribar'])[1 + i % 16] AS pri,
       (ARRAY['Luka', 'Nina', 'Jan', 'Eva', 'Žiga', 'Maša', 'Rok', 'Špela', 'Miha', 'Ana'])[1 + i % 10] AS ime,
       CASE WHEN i % 2 = 1 THEN 'M' ELSE 'Ž' END AS spo
FROM generate_series(1, 100000 - (SELECT count(*) FROM lz04cla)) AS i
JOIN novi_klubi nk ON nk.id = 1 + (i - 1) % (SELECT count(*) FROM novi_klubi);
ALTER TABLE novi_clani ADD PRIMARY KEY (id);

INSERT INTO lz04cla (ClaDrz, ClaKlu, ClaSif, ClaPri, ClaIme, ClaSpo)
SELECT 'SVN', klu, sif, pri, ime, spo FROM novi_clani ORDER BY id;

-- Calendars 2010-2024: each year filled up to 5,000 competitions in the unlisted disciplines.
INSERT INTO lb01kolSel (KolLet, KolLpa, KolZap, KOLDOD, KOLDDO, KOLTIP, KOLKRA, KOLNAZ)
SELECT l::text,
       (ARRAY['A', 'B', 'C', 'E', 'F', 'G', 'H', 'I', 'J', 'K'])[1 + (k - 1) % 10],
       lpad((1 + (k - 1) / 10)::text, 3, '0'),
       make_date(l, 1, 1) + (k * 37 % 360)::int,
       make_date(l, 1, 1) + (k * 37 % 360 + k % 2)::int,
       (ARRAY['OT', 'PS', 'DP', 'MT'])[1 + k % 4],
       'Kraj ' || (k % 500),
       'Tekma ' || k || ' v letu ' || l
FROM generate_series(2010, 2024) AS l
CROSS JOIN LATERAL generate_series(1, 5000 - (SELECT count(*) FROM lb01kolSel WHERE KolLet = l::text)) AS k;

CREATE TEMP TABLE koledar AS
SELECT row_number() OVER (ORDER BY KolLet, KolLpa, KolZap) AS id, *
FROM lb01kolSel WHERE KolLet BETWEEN '2010' AND '2024'
  AND KolNaz IS NOT NULL; -- a calendar row without a name takes no report
ALTER TABLE koledar ADD PRIMARY KEY (id);

-- Reports up to 1,000,000, of which 100,000 unconfirmed. The audit trigger is off for the
-- load: these are history, not changes made by a login.
ALTER TABLE WebResults DISABLE TRIGGER webresults_audit;
INSERT INTO WebResults (KOLLET, KOLLPA, KOLZAP, RTEZAP, CLAKLU, CLASIF, KOLTIP, KATKLJ, LSLSIF, KOLDOD,
                        KOLKRA, RTENAZ, KLUNAZ, CLAIME, KATNAZ, LSLNAZ, SKUZAD, REZUVR, REZPOT, TMPPOT)
SELECT k.KolLet, k.KolLpa,
       CASE WHEN g.unconfirmed THEN '999' ELSE k.KolZap END,
       CASE WHEN g.unconfirmed THEN '999' ELSE '001' END,
       c.klu, c.sif, k.KOLTIP, c.spo || 'C', 'A', k.KOLDOD, k.KOLKRA, k.KOLNAZ,
       'LK Generirani ' || c.klu, c.pri || ' ' || c.ime, 'Člani', 'Ukrivljeni lok',
       1 + (g.i * 7919) % 720, 1 + (g.i * 104729) % 60, NOT g.unconfirmed, false
FROM (SELECT i, i <= 100000 - (SELECT count(*) FROM WebResults WHERE KOLZAP = '999' AND NOT REZPOT) AS unconfirmed
      FROM generate_series(1, 1000000 - (SELECT count(*) FROM WebResults)) AS i) AS g
JOIN koledar k ON k.id = 1 + (g.i * 2654435761) % (SELECT count(*) FROM koledar)
JOIN novi_clani c ON c.id = 1 + (g.i * 40503) % (SELECT count(*) FROM novi_clani);
ALTER TABLE WebResults ENABLE TRIGGER webresults_audit;
COMMIT;

VACUUM ANALYZE;
-- Write the load out now, so that no checkpoint of it runs while the benchmark measures.
CHECKPOINT;
