// The entry and its save: validation, the insert, the status message and its timer.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "data/reportrules.h"
#include "ui/preferences.h"
#include "platform/widgets/beep.h"
#include "platform/widgets/datalabel.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/questioner.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"

#include <QLabel>
#include <QTimer>

QString TfmVnos::ValidateEntry()
{
    if (lblDBPriimekIme->text().isEmpty() || lblDBKlub->text().isEmpty()) {
        meKluCla->setFocus();
        return QStringLiteral("Vnesi šifro tekmovalca iz izkaznice");
    }
    if (meRezultat->text().isEmpty())
        return QStringLiteral("Vnesi rezultat");
    if (meUvrstitev->text().isEmpty())
        return QStringLiteral("Vnesi uvrstitev");
    const int score = meRezultat->value().toInt();
    if (score < report::minScore || score > report::maxScore) {
        meRezultat->setFocus();
        return QStringLiteral("Napačen rezultat");
    }
    // Both are required by the server: without them the save would end in its raw message.
    if (dm.tblKat.fieldText(QStringLiteral("KatSif")).isEmpty()) {
        lcbKategorija->setFocus();
        return QStringLiteral("Manjka kategorija");
    }
    if (dm.tblSlg.fieldText(QStringLiteral("LslSif")).isEmpty()) {
        lcbSlog->setFocus();
        return QStringLiteral("Manjka slog");
    }
    return {};
}

void TfmVnos::showStatus(const QString& message)
{
    sbPanel->setText(message);
    widgets::messageBeep();
    // A second message within the period is cleared when the first period ends.
    if (!tmrVnos->isActive())
        tmrVnos->start();
}

void TfmVnos::btnZapisiClick()
{
    const db::Session::Action action(dm.DBISAMSession);
    const QString message = ValidateEntry();
    if (!message.isEmpty()) {
        showStatus(message);
        return;
    }
    const CardCode card = cardCode();
    auto& q = dm.qryAppWebData;
    q.setParamText(QStringLiteral("LET"), seLeto->yearText());
    q.setParamText(QStringLiteral("DIS"), dm.qryPanoge.fieldText(QStringLiteral("LpaSif")));
    q.setParamText(QStringLiteral("KLU"), card.club());
    q.setParamText(QStringLiteral("CLA"), card.member());
    q.setParamText(QStringLiteral("TIP"), dm.qryKoledar.fieldText(QStringLiteral("KolTip")));
    q.setParamText(QStringLiteral("KAT"), dm.tblKat.fieldText(QStringLiteral("KatSpo")) +
                                              dm.tblKat.fieldText(QStringLiteral("KatSif")));
    q.setParamText(QStringLiteral("LSL"), dm.tblSlg.fieldText(QStringLiteral("LslSif")));
    q.setParamDate(QStringLiteral("TEKDOD"), dm.qryKoledar.fieldDate(QStringLiteral("KolDOd")));
    q.setParamText(QStringLiteral("TEKKRA"), lblDBKraj->text());
    q.setParamText(QStringLiteral("TEKNAZ"), lblDBTekmovanje->text());
    q.setParamText(QStringLiteral("KLUNAZ"), lblDBKlub->text());
    q.setParamText(QStringLiteral("CLAIME"), lblDBPriimekIme->text());
    q.setParamText(QStringLiteral("KATNAZ"), dm.tblKat.fieldText(QStringLiteral("KatNaz")));
    q.setParamText(QStringLiteral("LSLNAZ"), dm.tblSlg.fieldText(QStringLiteral("LslNaz")));
    q.setParamInteger(QStringLiteral("SKUZAD"), meRezultat->value().toInt());
    q.setParamInteger(QStringLiteral("REZUVR"), meUvrstitev->value().toInt());
    q.close();
    std::vector<db::Ahead> after;
    try {
        // The list's re-read goes with the insert, used only once it is stored.
        after = q.execute({shownListRead()});
    } catch (...) {
        // An outcome the server has not told is settled before the next save, after a restart too.
        if (!q.pendingRequest().isEmpty())
            SaveCompetitorChoices();
        throw;
    }

    // The report is stored: the entry is done even when a later step fails, so that a second
    // press cannot send it again. A failed write of the choices is shown and the save goes on.
    meRezultat->setValueText(QString());
    meUvrstitev->setValueText(QString());
    if (q.storedBefore())
        showStatus(QStringLiteral("Prejšnji vnos je že shranjen; popravi ga v seznamu"));
    SaveCompetitorChoices();
    RefreshUnconfirmedResults(after[0]);
}

void TfmVnos::settleEarlierSave()
{
    const db::Query::Settled settled = dm.qryAppWebData.settlePending();
    if (settled == db::Query::Settled::Nothing)
        return;
    writeWithPendingRequest({}, QString());
    if (settled == db::Query::Settled::Stored)
        showStatus(QStringLiteral("Zadnji vnos je bil shranjen"));
    else
        reporter.showError(QStringLiteral("Zadnji vnos ni bil shranjen."));
}

bool TfmVnos::settleBeforeClose()
{
    auto& q = dm.qryAppWebData;
    if (q.pendingRequest().isEmpty())
        return true;
    db::Query::Settled settled = db::Query::Settled::Nothing;
    try {
        settled = q.settlePending();
    } catch (...) {
        // The id stays in the preferences file.
        reporter.showError(QStringLiteral(
            "Ni znano, ali je bil zadnji vnos shranjen. To bo preverjeno ob naslednjem zagonu."));
        return true;
    }
    writeWithPendingRequest({}, QString());
    if (settled != db::Query::Settled::NotStored)
        return true;
    return questioner->confirm(QStringLiteral("Zadnji vnos ni bil shranjen. Zaprem okno?"));
}

void TfmVnos::tmrVnosTimer()
{
    sbPanel->clear();
    tmrVnos->stop();
}

