/*
 * Holds the SQL sent for members, clubs, disciplines, the calendar and an archer's reports. The
 * line lists with ':NAME' placeholders are in the form db::toPositional rewrites to numbered
 * parameters, while the request statements already use $1. A report goes in through qryAppWebData
 * and shows up in qrySelWebData until it is confirmed.
 */
#include "data/statements.h"

namespace statements {

const QStringList qryClani = {
    QStringLiteral("SELECT"),
    QStringLiteral("  ClaPri + ' ' + ClaIme as PriimekIme,"),
    QStringLiteral("  ClaSpo"),
    QStringLiteral("FROM lz04cla"),
    QStringLiteral("WHERE ( ClaDrz='SVN' ) and ( ClaKlu=:KLUB ) and ( ClaSif=:CLAN )"),
};

// The country is fixed to 'SVN', as in qryClani, so the club number is the only parameter.
const QStringList qryKlubi = {
    QStringLiteral("SELECT"),
    QStringLiteral("  KluNaz"),
    QStringLiteral("FROM lz03klu"),
    QStringLiteral("WHERE ( KluDrz='SVN' ) and ( KluSif=:KLUB )"),
};

const QStringList qryPanoge = {
    QStringLiteral("SELECT"),
    QStringLiteral(" LpaSif,"),
    QStringLiteral(" LpaNaz"),
    QStringLiteral("FROM la04lpa"),
};

// The outer join keeps a calendar row that has no match in la06tlt, with TLTNAZ null. An inner
// join would drop it from the list.
const QStringList qryKoledar = {
    QStringLiteral("SELECT"),
    QStringLiteral(" KOLDOD,"),
    QStringLiteral(" KOLDDO,"),
    QStringLiteral(" KOLTIP,"),
    QStringLiteral(" KOLKRA,"),
    QStringLiteral(" KOLNAZ,"),
    QStringLiteral(" TLTNAZ"),
    QStringLiteral("FROM lb01kolSel"),
    QStringLiteral("LEFT OUTER JOIN la06tlt"),
    QStringLiteral("ON ( KOLLPA = TLTLPA ) and ( KOLTIP = TLTZAP )"),
    QStringLiteral("WHERE ( KolLet=:LET ) and ( KolLpa=:DIS )"),
};

// The columns stand in the same order as the entries of unconfirmedColumns(), so change both
// together. KOLZAP = '999' matches the value qryAppWebData writes.
const QStringList qrySelWebData = {
    QStringLiteral("SELECT "),
    QStringLiteral(" KOLDOD,"),
    QStringLiteral(" KOLKRA,"),
    QStringLiteral(" RTENAZ,"),
    QStringLiteral(" KATNAZ,"),
    QStringLiteral(" LSLNAZ,"),
    QStringLiteral(" SKUZAD,"),
    QStringLiteral(" REZUVR,"),
    QStringLiteral(" REZPOT"),
    QStringLiteral("FROM WebResults"),
    QStringLiteral("WHERE"),
    QStringLiteral(" ( KOLZAP = '999' ) and"),
    QStringLiteral(" ( KOLLET = :Let  ) and"),
    QStringLiteral(" ( KOLLPA = :Dis  ) and"),
    QStringLiteral(" ( CLAKLU = :Klu  ) and"),
    QStringLiteral(" ( CLASIF = :Cla  ) and"),
    QStringLiteral(" ( not REZPOT )"),
};

// There is no column list, so the values go in by position and must follow the table's own column
// order. REZPOT starts as False, which is what qrySelWebData selects on.
const QStringList qryAppWebData = {
    QStringLiteral("INSERT into WebResults"),
    QStringLiteral("VALUES ("),
    QStringLiteral(":LET,"),
    QStringLiteral(":DIS,"),
    QStringLiteral("'999',            /* ZAP */"),
    QStringLiteral("'999',            /* RTE */"),
    QStringLiteral(":KLU,"),
    QStringLiteral(":CLA,"),
    QStringLiteral(":TIP,"),
    QStringLiteral(":KAT,"),
    QStringLiteral(":LSL,"),
    QStringLiteral(":TEKDOD,"),
    QStringLiteral(":TEKKRA,"),
    QStringLiteral(":TEKNAZ,"),
    QStringLiteral(":KLUNAZ,"),
    QStringLiteral(":CLAIME,"),
    QStringLiteral(":KATNAZ,"),
    QStringLiteral(":LSLNAZ,"),
    QStringLiteral(":SKUZAD,"),
    QStringLiteral(":REZUVR,"),
    QStringLiteral("False,            /* REZPOT */"),
    QStringLiteral("False             /* TMPPOT */"),
    QStringLiteral(")"),
};

const QString requestSetting = QStringLiteral("archery.request");
const QString requestIndex = QStringLiteral("webresults_request");
// The cast makes the server compare uuid values, so an id that is not a valid uuid is an error,
// not an empty result.
const QStringList requestStored = {
    QStringLiteral("SELECT WEBID"),
    QStringLiteral("FROM WebResults"),
    QStringLiteral("WHERE WEBREQ = $1::uuid"),
};
const QString requestSettle = QStringLiteral("SELECT webresults_settle($1::uuid)");
const QString correctFunction = QStringLiteral("webresults_correct");
const QString withdrawFunction = QStringLiteral("webresults_withdraw");

QString text(const QStringList& lines)
{
    // The line break also separates words: without it "FROM WebResults" and "WHERE" would run
    // together.
    return lines.join(u'\n');
}

} // namespace statements
