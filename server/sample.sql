-- A deterministic sample register for trying the program and for the tests: code lists,
-- 40 clubs, 600 members, calendars for 2012, a few later years and the current year,
-- and the awkward rows that real registers hold.

INSERT INTO la04lpa (LpaSif, LpaNaz) VALUES
  ('T', 'Tarčno lokostrelstvo'),
  ('D', 'Dvoransko'),
  ('P', 'Poljsko'),
  ('3', '3D lokostrelstvo');

INSERT INTO la03kat (KatSpo, KatSif, KatNaz) VALUES
  ('M', 'C', 'Člani'),      ('Ž', 'C', 'Članice'),
  ('M', 'M', 'Mladinci'),   ('Ž', 'M', 'Mladinke'),
  ('M', 'K', 'Kadeti'),     ('Ž', 'K', 'Kadetinje'),
  ('M', 'V', 'Veterani'),   ('Ž', 'V', 'Veteranke'),
  ('M', 'D', 'Dečki'),      ('Ž', 'D', 'Deklice');

INSERT INTO la05lok (LslSif, LslNaz) VALUES
  ('A',  'Ukrivljeni lok'),
  ('B',  'Goli lok'),
  ('C',  'Sestavljeni lok'),
  ('L',  'Dolgi lok'),
  ('TL', 'Tradicionalni lok'),
  ('IL', 'Instinktivni lok');

INSERT INTO la06tlt (TLTLPA, TLTZAP, TLTNAZ)
SELECT d.LpaSif, t.zap, t.naz
FROM la04lpa d
CROSS JOIN (VALUES ('DP', 'Državno prvenstvo'),
                   ('PS', 'Pokal Slovenije'),
                   ('OT', 'Odprta tekma'),
                   ('MT', 'Mednarodna tekma')) AS t(zap, naz);

-- Clubs '001' to '040', one per town.
CREATE TEMP TABLE kraji (n int PRIMARY KEY, kraj text NOT NULL);
INSERT INTO kraji (n, kraj)
SELECT n, k FROM unnest(ARRAY[
  'Ljubljana', 'Maribor', 'Celje', 'Kranj', 'Koper', 'Novo mesto', 'Velenje', 'Nova Gorica',
  'Ptuj', 'Murska Sobota', 'Kamnik', 'Škofja Loka', 'Domžale', 'Jesenice', 'Trbovlje',
  'Slovenj Gradec', 'Žalec', 'Brežice', 'Ajdovščina', 'Postojna', 'Idrija', 'Tolmin',
  'Črnomelj', 'Kočevje', 'Ribnica', 'Grosuplje', 'Litija', 'Zagorje ob Savi', 'Šentjur',
  'Krško', 'Sevnica', 'Ormož', 'Ljutomer', 'Gornja Radgona', 'Radovljica', 'Bled', 'Tržič',
  'Izola', 'Piran', 'Vrhnika']) WITH ORDINALITY AS a(k, n);

INSERT INTO lz03klu (KluDrz, KluSif, KluNaz)
SELECT 'SVN', lpad(n::text, 3, '0'), 'LK ' || kraj FROM kraji ORDER BY n;

-- 600 members, 15 a club, alternately men and women; member codes count within the club.
INSERT INTO lz04cla (ClaDrz, ClaKlu, ClaSif, ClaPri, ClaIme, ClaSpo)
SELECT 'SVN',
       lpad((1 + (i - 1) % 40)::text, 3, '0'),
       lpad((1 + (i - 1) / 40)::text, 5, '0'),
       (ARRAY['Novak', 'Horvat', 'Kovačič', 'Krajnc', 'Zupančič', 'Potočnik', 'Kovač', 'Mlakar',
              'Kos', 'Vidmar', 'Golob', 'Turk', 'Kralj', 'Božič', 'Bizjak', 'Hribar', 'Korošec',
              'Rozman', 'Kotnik', 'Oblak', 'Petek', 'Kolar', 'Žagar', 'Košir', 'Hočevar',
              'Medved', 'Černe', 'Šinkovec', 'Zajc', 'Žnidaršič', 'Pečnik'])[1 + (i - 1) % 31],
       CASE WHEN i % 2 = 1
            THEN (ARRAY['Luka', 'Jan', 'Žiga', 'Matej', 'Nejc', 'Rok', 'Marko', 'Aljaž', 'Tilen',
                        'Gašper', 'Miha', 'Jure', 'Blaž', 'Andraž', 'Primož', 'Črt', 'Urban'])[1 + (i / 2) % 17]
            ELSE (ARRAY['Nina', 'Eva', 'Maša', 'Špela', 'Ana', 'Urška', 'Tjaša', 'Petra', 'Katja',
                        'Neža', 'Živa', 'Lara', 'Sara', 'Tina', 'Manca', 'Ajda', 'Zala'])[1 + (i / 2) % 17]
       END,
       CASE WHEN i % 2 = 1 THEN 'M' ELSE 'Ž' END
FROM generate_series(1, 600) AS i;

-- The awkward rows:
-- a second row for card 00300001, so that code counts as unknown;
INSERT INTO lz04cla (ClaDrz, ClaKlu, ClaSif, ClaPri, ClaIme, ClaSpo)
SELECT ClaDrz, ClaKlu, ClaSif, ClaPri, ClaIme, ClaSpo FROM lz04cla
WHERE ClaDrz = 'SVN' AND ClaKlu = '003' AND ClaSif = '00001';
-- a member of club '199', which has no club row (card 19900001);
INSERT INTO lz04cla VALUES ('SVN', '199', '00001', 'Zupan', 'Jernej', 'M');
-- a foreign member whose card code 00109999 matches no Slovenian member.
INSERT INTO lz04cla VALUES ('AUT', '001', '09999', 'Gruber', 'Lukas', 'M');

-- Calendars. 2013 is a year without competitions. Rows are stored out of date order, as
-- the program sorts the calendar itself.
CREATE TEMP TABLE leta (leto int PRIMARY KEY);
INSERT INTO leta VALUES (2012), (2014), (2016), (2020), (2024);
INSERT INTO leta SELECT extract(year FROM current_date)::int ON CONFLICT DO NOTHING;

CREATE TEMP TABLE obseg (lpa text PRIMARY KEY, stevilo int NOT NULL, naziv text NOT NULL);
INSERT INTO obseg VALUES
  ('T', 10, 'tarčno'), ('D', 6, 'dvoransko'), ('P', 4, 'poljsko'), ('3', 3, '3D');

INSERT INTO lb01kolSel (KolLet, KolLpa, KolZap, KOLDOD, KOLDDO, KOLTIP, KOLKRA, KOLNAZ)
SELECT l.leto::text, o.lpa, lpad(z::text, 3, '0'),
       dan, dan + (z % 2),
       t.tip, k.kraj,
       CASE t.tip
         WHEN 'DP' THEN 'DP ' || o.naziv || ' ' || l.leto
         WHEN 'PS' THEN 'Pokal Slovenije, ' || z || '. krog'
         WHEN 'MT' THEN 'Mednarodni turnir ' || k.kraj
         ELSE 'Odprto prvenstvo LK ' || k.kraj
       END
FROM leta l
CROSS JOIN obseg o
CROSS JOIN LATERAL generate_series(1, o.stevilo) AS z
CROSS JOIN LATERAL (SELECT make_date(l.leto, 1, 1)
                           + ((z * 97 + ascii(o.lpa) * 13) % 330)::int AS dan) AS d
CROSS JOIN LATERAL (SELECT (ARRAY['OT', 'PS', 'DP', 'OT', 'MT', 'PS'])[1 + z % 6] AS tip) AS t
JOIN kraji k ON k.n = 1 + (z * 7 + ascii(o.lpa) + l.leto) % 40
ORDER BY l.leto, o.lpa, z;

-- In 2012, a competition of a type with no la06tlt row, and one without a type.
UPDATE lb01kolSel SET KOLTIP = 'XX', KOLNAZ = 'Srečanje veteranov'
WHERE KolLet = '2012' AND KolLpa = 'T' AND KolZap = '004';
UPDATE lb01kolSel SET KOLTIP = NULL, KOLNAZ = 'Trening tekma'
WHERE KolLet = '2012' AND KolLpa = 'T' AND KolZap = '009';
-- In 2020, a 3D competition not yet named, the last of the year.
INSERT INTO lb01kolSel VALUES ('2020', '3', '004', '2020-12-12', '2020-12-12', 'OT', 'Bled', NULL);

-- A few reports of member 00100001 in 2012, discipline T: two unconfirmed, one confirmed.
INSERT INTO WebResults
SELECT '2012', 'T', '999', '999', c.ClaKlu, c.ClaSif, k.KOLTIP, 'MC', 'A', k.KOLDOD, k.KOLKRA,
       k.KOLNAZ, u.KluNaz, c.ClaPri || ' ' || c.ClaIme, 'Člani', 'Ukrivljeni lok',
       r.skuzad, r.rezuvr, r.rezpot, false
FROM (VALUES ('001', 612, 4, false), ('002', 598, 7, false), ('003', 630, 2, true))
       AS r(zap, skuzad, rezuvr, rezpot)
JOIN lb01kolSel k ON k.KolLet = '2012' AND k.KolLpa = 'T' AND k.KolZap = r.zap
JOIN lz04cla c ON c.ClaDrz = 'SVN' AND c.ClaKlu = '001' AND c.ClaSif = '00001'
JOIN lz03klu u ON u.KluDrz = 'SVN' AND u.KluSif = c.ClaKlu
ORDER BY r.zap;
