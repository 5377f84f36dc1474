// The preferences file: the last choices restored when the window is first shown, and saved.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "platform/persist/inifile.h"
#include "platform/persist/knownfolders.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "ui/preferences.h"

#include <QDir>
#include <QPointer>
#include <QLabel>

#include <utility>

namespace {

// The window's preferences file, at most the size such a file can have.
persist::IniFile preferencesFile()
{
    persist::IniFile ini(TfmVnos::preferencesPath());
    ini.setMaxFileSize(prefs::maxFileSize);
    return ini;
}

QString read(const persist::IniFile& ini, const prefs::Key& key)
{
    return ini.readString(QString::fromLatin1(prefs::section), key.key(), key.defaultValue());
}

// A year the year box shows as it is: its digits alone, within its range.
bool isShownYear(const QString& text)
{
    bool number = false;
    const int year = text.toInt(&number);
    return number && QString::number(year) == text && year >= TfmVnos::firstYear && year <= TfmVnos::lastYear;
}

} // namespace

void TfmVnos::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The first showing only, not again after a minimise; an error skips the rest of it and
    // the window shows all the same.
    if (shownOnce)
        return;
    shownOnce = true;
    widgets::guarded(reporter, [this] { FormShow(); });
    showAhead = {}; // what the showing did not take is of no use later
}

void TfmVnos::FormShow()
{
    // When the server cannot be reached now, the first operation that connects later completes
    // the show handling: without it there would be no disciplines for the whole run.
    dm.DBISAMSession.addConnectedHook([self = QPointer<TfmVnos>(this)] {
        if (!self || !self->showPending || self->completionQueued)
            return;
        self->completionQueued = true;
        // Once the operation that connected has ended, not inside it.
        widgets::afterHandlers(self, [self] { // not run once the window is gone
            self->completionQueued = false;
            if (self->showPending)
                widgets::guarded(self->reporter, [self] { self->completeShow(); });
            self->showAhead = {};
        });
    });
    showPending = true;
    showAhead = ReportEntry::showAheadOf(dm.takeStartAhead());
    // Said once; the first write makes the file anew.
    if (preferencesFile().isTooLarge())
        reporter.showError(widgets::errorBoxText(
            QStringLiteral("Datoteka z nastavitvami %1 je prevelika in ni bila prebrana; uporabljene so privzete vrednosti")
                .arg(QDir::toNativeSeparators(preferencesPath()))));
    RestoreYearAndDiscipline();
    RestoreCompetitorChoices();
    settleEarlierSave();
    RefreshUnconfirmedResults(showAhead.list);
    showPending = false;
}

void TfmVnos::completeShow()
{
    // The year the user may have set meanwhile is in the file already; a card code the user
    // typed meanwhile stays.
    RestoreYearAndDiscipline();
    if (meKluCla->text().isEmpty())
        RestoreCompetitorChoices();
    settleEarlierSave();
    RefreshUnconfirmedResults();
    showPending = false;
}


QString TfmVnos::GetSpecialFolderPath()
{
    return persist::localAppDataFolder();
}

QString TfmVnos::preferencesPath()
{
    return QDir::cleanPath(GetSpecialFolderPath() + QStringLiteral("/ORVEK/Tarmelo.ini"));
}

bool TfmVnos::writePreferences(const QList<std::pair<QString, QString>>& values)
{
    // Every key is tried; a failure is shown once, and the handling goes on: the calendar must
    // follow the year shown, and a stored report must be listed.
    QString failure;
    for (const auto& [key, value] : values) {
        persist::IniFile ini = preferencesFile();
        // A new user has no ORVEK folder yet; never make one at the root when there is no folder.
        ini.setCreateMissingFolders(!GetSpecialFolderPath().isEmpty());
        try {
            ini.writeString(QString::fromLatin1(prefs::section), key, value);
        } catch (const persist::Error& e) {
            if (failure.isEmpty())
                failure = e.message();
        }
    }
    if (!failure.isEmpty())
        reporter.showError(widgets::errorBoxText(failure));
    return failure.isEmpty();
}

void TfmVnos::writeWithPendingRequest(QList<std::pair<QString, QString>> values, const QString& id)
{
    // An id this window did not put there is another window's (the same user's, on a shared
    // file), whose save may still be stored: that window, or the next start, settles it.
    const QString stored = read(preferencesFile(), prefs::pendingSave);
    const bool ours = stored.isEmpty() || stored == knownRequest || stored == id;
    if (ours)
        values.append({prefs::pendingSave.key(), id});
    if (writePreferences(values) && ours)
        knownRequest = id;
}

void TfmVnos::SaveYearAndDiscipline()
{
    QList<std::pair<QString, QString>> values{{prefs::year.key(), seLeto->yearText()}};
    // Before the disciplines are read there is none to remember: keep the one remembered.
    const QString discipline = dm.qryPanoge.fieldText(QStringLiteral("LpaSif"));
    if (!discipline.isEmpty())
        values.append({prefs::discipline.key(), discipline});
    writePreferences(values);
}

void TfmVnos::SaveCompetitorChoices()
{
    writeWithPendingRequest({{prefs::card.key(), meKluCla->text()},
                             {prefs::sex.key(), dm.tblKat.fieldText(QStringLiteral("KatSpo"))},
                             {prefs::category.key(), dm.tblKat.fieldText(QStringLiteral("KatSif"))},
                             {prefs::style.key(), dm.tblSlg.fieldText(QStringLiteral("LslSif"))}},
                            entry.pendingRequest());
}

void TfmVnos::RestoreYearAndDiscipline()
{
    {
        const persist::IniFile ini = preferencesFile();
        SelectedYear = read(ini, prefs::year);
        SelectedDiscipline = read(ini, prefs::discipline);
    }
    // Anything else would leave the box as it is and reach the calendar as it was read.
    if (!isShownYear(SelectedYear))
        SelectedYear = prefs::year.defaultValue();
    seLeto->setYearText(SelectedYear);

    // The remembered discipline is gone: what start-up read ahead for it is of no use.
    const QString found = entry.readDisciplines(SelectedDiscipline, std::exchange(showAhead.disciplines, {}));
    if (found != SelectedDiscipline) {
        const ReportEntry::DisciplineAhead ahead =
            entry.sendAheadDiscipline(SelectedYear, found, CardCode(read(preferencesFile(), prefs::card)));
        showAhead.discipline = ahead.discipline;
        showAhead.list = ahead.list;
    }
    lcbDisciplina->setShownText(dm.qryPanoge.fieldText(QStringLiteral("LpaNaz")));
}

std::vector<db::Request> TfmVnos::readsAtShow(TdmVnos& dm)
{
    QString year, discipline, cardText;
    {
        const persist::IniFile ini = preferencesFile();
        year = read(ini, prefs::year);
        discipline = read(ini, prefs::discipline);
        cardText = read(ini, prefs::card);
    }
    if (!isShownYear(year))
        year = prefs::year.defaultValue();
    // Setting the year box runs the year's change handling unless it shows that year already.
    return ReportEntry(dm).readsAtShow(year, discipline, CardCode(cardText), year != QLatin1String(designYear));
}

void TfmVnos::RestoreCompetitorChoices()
{
    QString card, sex, category, style;
    {
        const persist::IniFile ini = preferencesFile();
        card = read(ini, prefs::card);
        sex = read(ini, prefs::sex);
        category = read(ini, prefs::category);
        style = read(ini, prefs::style);
        knownRequest = read(ini, prefs::pendingSave);
        entry.setPendingRequest(knownRequest);
    }
    meKluCla->setValueText(card);
    try {
        entry.restoreArcher(cardCode(), std::exchange(showAhead.member, {}), std::exchange(showAhead.club, {}));
    } catch (...) {
        showArcher();
        throw;
    }
    showArcher();
    entry.chooseCategory(sex, category);
    entry.chooseBowStyle(style);
    lcbKategorija->setShownText(dm.tblKat.fieldText(QStringLiteral("KatNaz")));
    lcbSlog->setShownText(dm.tblSlg.fieldText(QStringLiteral("LslNaz")));
}

