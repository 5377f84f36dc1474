-- From version 2 to 3: restore writes a backup's data as a login of its own that may only add
-- rows to the schema's tables (see roles.sql).

CREATE ROLE archery_restore LOGIN BYPASSRLS;
GRANT CONNECT ON DATABASE "Archery" TO archery_restore;
GRANT USAGE ON SCHEMA public TO archery_restore;
GRANT INSERT ON la04lpa, la03kat, la05lok, la06tlt, lz03klu, lz04cla, lb01kolSel, WebResults, WebResultsAudit,
  WebRequests TO archery_restore;
GRANT UPDATE ON SEQUENCE webresults_webid_seq, webresultsaudit_audid_seq TO archery_restore;
GRANT SET ON PARAMETER session_replication_role TO archery_restore;
