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

namespace {

std::optional<int> number(const widgets::MaskedEdit* box)
{
    if (box->text().isEmpty())
        return std::nullopt;
    return box->value().toInt();
}

} // namespace

std::optional<int> TfmVnos::score() const
{
    return number(meRezultat);
}

std::optional<int> TfmVnos::placement() const
{
    return number(meUvrstitev);
}

QString TfmVnos::ValidateEntry(const Report& report)
{
    const ReportEntry::Refusal refusal = ReportEntry::validate(report);
    switch (refusal.focus) {
    case ReportEntry::Control::None:
        break;
    case ReportEntry::Control::CardCode:
        meKluCla->setFocus();
        break;
    case ReportEntry::Control::Score:
        meRezultat->setFocus();
        break;
    case ReportEntry::Control::Category:
        lcbKategorija->setFocus();
        break;
    case ReportEntry::Control::BowStyle:
        lcbSlog->setFocus();
        break;
    }
    return refusal.message;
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
    Report report = entry.report(seLeto->yearText(), cardCode(), score(), placement());
    const QString message = ValidateEntry(report);
    if (!message.isEmpty()) {
        showStatus(message);
        return;
    }
    ReportEntry::Saved saved;
    try {
        saved = entry.save(report, shownListing());
    } catch (...) {
        // An outcome the server has not told is settled before the next save, after a restart too.
        if (!report.requestId.isEmpty())
            SaveCompetitorChoices();
        throw;
    }

    // The report is stored: the entry is done even when a later step fails, so that a second
    // press cannot send it again. A failed write of the choices is shown and the save goes on.
    meRezultat->setValueText(QString());
    meUvrstitev->setValueText(QString());
    if (saved.storedBefore)
        showStatus(QStringLiteral("Prejšnji vnos je že shranjen; popravi ga v seznamu"));
    SaveCompetitorChoices();
    RefreshUnconfirmedResults(saved.list);
}

void TfmVnos::settleEarlierSave()
{
    const db::Query::Settled settled = entry.settlePending();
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
    if (entry.pendingRequest().isEmpty())
        return true;
    db::Query::Settled settled = db::Query::Settled::Nothing;
    try {
        settled = entry.settlePending();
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

