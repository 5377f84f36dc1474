#pragma once

#include <QStringList>

// The data module's statements, as line lists; each statement is its lines joined by line breaks.
// They are fixed text: the server's schema is made to run them unchanged.
namespace statements {

extern const QStringList qryClani;      // member lookup: KLUB, CLAN
extern const QStringList qryKlubi;      // club lookup: KLUB
extern const QStringList qryPanoge;     // disciplines
extern const QStringList qryKoledar;    // calendar: LET, DIS
extern const QStringList qrySelWebData; // the archer's unconfirmed results (live): Let, Dis, Klu, Cla
extern const QStringList qryAppWebData; // insert of one report: sixteen parameters
// How a report is stored exactly once: the setting its transaction sets, the column's unique
// index, the look-up of a report by request id ($1), and the settling of an id whose outcome
// is unknown.
extern const QString requestSetting;
extern const QString requestIndex;
extern const QStringList requestStored;
extern const QString requestSettle;

// The server's functions through which qrySelWebData's rows are corrected and withdrawn: the
// client role may not change WebResults itself, so it cannot lock the table.
extern const QString correctFunction;
extern const QString withdrawFunction;

// The statement's text as sent: its lines joined by line breaks.
QString text(const QStringList& lines);

} // namespace statements
