-- Least privilege for the client: it reads the register and code lists, and may add,
-- correct and withdraw only reports that are not confirmed yet.
-- The rights belong to the group archery_client; each member has a login of its own in it,
-- made with a generated password by archery-server (init, add-login), so that the audit trail
-- names the member and no member can end another's sessions or change another's login.

REVOKE ALL ON DATABASE "Archery" FROM PUBLIC;
REVOKE ALL ON SCHEMA public FROM PUBLIC;

CREATE ROLE archery_client NOLOGIN;
GRANT CONNECT ON DATABASE "Archery" TO archery_client;
GRANT USAGE ON SCHEMA public TO archery_client;

GRANT SELECT ON la04lpa, la03kat, la05lok, la06tlt, lz03klu, lz04cla, lb01kolSel TO archery_client;

-- Reading and adding only: with no UPDATE, DELETE or TRUNCATE right on a table, a member's
-- LOCK TABLE takes ACCESS SHARE or ROW EXCLUSIVE at most, and SELECT ... FOR UPDATE or SHARE is
-- refused, so no member can hold a lock that stops another's look-up, save or correction.
-- Corrections and withdrawals go through webresults_correct and webresults_withdraw (limits.sql),
-- which lock the one row they change.
GRANT SELECT ON WebResults TO archery_client;
GRANT INSERT (KOLLET, KOLLPA, KOLZAP, RTEZAP, CLAKLU, CLASIF, KOLTIP, KATKLJ, LSLSIF, KOLDOD,
              KOLKRA, RTENAZ, KLUNAZ, CLAIME, KATNAZ, LSLNAZ, SKUZAD, REZUVR, REZPOT, TMPPOT)
  ON WebResults TO archery_client;
GRANT USAGE ON SEQUENCE webresults_webid_seq TO archery_client;

-- With row-level security on, a command without a policy is refused.
ALTER TABLE WebResults ENABLE ROW LEVEL SECURITY;
CREATE POLICY beri    ON WebResults FOR SELECT TO archery_client USING (true);
CREATE POLICY vnesi   ON WebResults FOR INSERT TO archery_client WITH CHECK (not REZPOT);

-- The audit table (WebResultsAudit) is granted to no one: only the trigger and staff reach it.

-- The restore command's login (archery-server restore): it adds the rows of a backup to these
-- tables and can do nothing else, so that a crafted file cannot run code as the administrator.
-- It logs in over the local socket only, as the server's own user; its rows skip the policies
-- (COPY takes no policy) and, with session_replication_role, the triggers: the audit trail and
-- the request ledger come from the backup as they were.
CREATE ROLE archery_restore LOGIN BYPASSRLS;
GRANT CONNECT ON DATABASE "Archery" TO archery_restore;
GRANT USAGE ON SCHEMA public TO archery_restore;
GRANT INSERT ON la04lpa, la03kat, la05lok, la06tlt, lz03klu, lz04cla, lb01kolSel, WebResults, WebResultsAudit
  TO archery_restore;
GRANT UPDATE ON SEQUENCE webresults_webid_seq, webresultsaudit_audid_seq TO archery_restore;
GRANT SET ON PARAMETER session_replication_role TO archery_restore;
