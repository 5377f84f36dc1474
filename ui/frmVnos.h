#pragma once

#include "data/reportentry.h"
#include "platform/db/session.h"

#include <QMainWindow>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;
class CardCode;
class TdmVnos;
class TfmVnosAbout;
namespace widgets {
class CollapseSplitter;
class DataLabel;
class DatasetModel;
class ButtonColumnProxy;
class ErrorReporter;
class LookupComboBox;
class Questioner;
class MaskedEdit;
class ServerWait;
class YearSpinBox;
}

// The main window: the calendar on the left, the entry panel on the right, the archer's
// unconfirmed reports below and the status bar at the foot.
class TfmVnos : public QMainWindow {
    Q_OBJECT
public:
    // questioner: asks before a deletion from the keyboard (a message box when none is given).
    TfmVnos(TdmVnos& dm, widgets::ErrorReporter& reporter, widgets::Questioner* questioner = nullptr,
            QWidget* parent = nullptr);
    ~TfmVnos() override;

    // Event handlers
    void FormShow();
    void seLetoPropertiesChange();
    void lcbDisciplinaPropertiesChange();
    void TVKoledarFocusedRecordChanged();
    void meKluClaPropertiesValidate();
    void lcbKategorijaEnter();
    void btnZapisiClick();
    void tmrVnosTimer();
    void btnInfoClick();
    void TVRezultatiBrisanjePropertiesButtonClick(int row); // row: as the list shows it

    // The about window that "Info" shows (the application owns it).
    void setAboutWindow(TfmVnosAbout* about) { fmVnosAbout = about; }

    // The preferences file: the user's local application-data folder + ORVEK/Tarmelo.ini.
    static QString preferencesPath();

    // The reads the first showing makes, from the choices the preferences file holds, to be
    // sent ahead before the window exists (TdmVnos::setStartReads); their handles reach the
    // show handling through TdmVnos::takeStartAhead.
    static std::vector<db::Request> readsAtShow(TdmVnos& dm);

    // The year box's range, and the year it shows before the choices are restored.
    static constexpr int firstYear = 2000;
    static constexpr int lastYear = 2100;
    static constexpr const char* designYear = "2011";

    QString SelectedYear;
    QString SelectedDiscipline;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildCalendarGroup(QWidget* parent);
    void buildEntryPanel(QWidget* parent);
    void buildResultsGroup(QWidget* parent);
    void wireCalendar();
    void wireResultsList();
    void calendarRowMoved();
    CardCode cardCode() const; // as the card-code box shows it
    ReportEntry::Listing shownListing() const; // for the year, discipline and card code shown now
    void showArcher(); // the lookups' names in their labels
    // A box's number as taken over; none while the box is empty.
    std::optional<int> score() const;
    std::optional<int> placement() const;

    QString ValidateEntry(const Report& report); // the message, with the focus on the control to mend
    void showStatus(const QString& message);
    // ahead: the handle the refresh's read was sent ahead with, if it was.
    void RefreshCalendar(const db::Ahead& ahead = {});
    void RefreshUnconfirmedResults(const db::Ahead& ahead = {});
    static QString GetSpecialFolderPath();
    void SaveYearAndDiscipline();
    void SaveCompetitorChoices();
    void RestoreYearAndDiscipline();
    void RestoreCompetitorChoices();
    void completeShow();
    void settleEarlierSave(); // a save whose outcome is unknown, from this run or an earlier one
    bool settleBeforeClose(); // false when the user keeps the window
    // One box for all failures; false when any write failed.
    bool writePreferences(const QList<std::pair<QString, QString>>& values);
    // Writes the request id of a save whose outcome is unknown (empty: none), with other values,
    // unless the file holds another window's id: that is never written over while unsettled.
    void writeWithPendingRequest(QList<std::pair<QString, QString>> values, const QString& id);
    void applySexFilter();
    void postPendingCorrection();
    void changeList(const std::function<void()>& change);
    void deleteFocusedRows();
    // The rows still listed; says which were not.
    void deleteRows(const std::vector<QVariantList>& keys);
    void focusResultRow(int viewRow);
    int resultRow(int viewRow) const; // the dataset's row shown at that row of the list

    TdmVnos& dm;
    ReportEntry entry;
    widgets::ErrorReporter& reporter;
    // The handles of the reads the first showing makes, sent ahead at start-up (or when the
    // remembered discipline is gone), each taken by the step that makes its read.
    ReportEntry::ShowAhead showAhead;
    bool shownOnce = false;
    bool showPending = false;     // the show handling has not completed yet
    bool completionQueued = false;
    QString knownRequest; // the request id this window last read from the preferences file or wrote there
    QVariantList pressedKey;          // the row under the pointer when a delete button was pressed
    bool listReadDuringPress = false; // the list was read anew while a mouse button was down
    int calendarListener = 0;
    QMetaObject::Connection focusWatch;
    widgets::ServerWait* serverWait = nullptr; // keeps the window alive while the server is awaited
    bool closing = false;     // inside the close handling, its settle included

    QGroupBox* gbKoledar = nullptr;
    widgets::YearSpinBox* seLeto = nullptr;
    widgets::LookupComboBox* lcbDisciplina = nullptr;
    QPushButton* btnInfo = nullptr;
    QTableView* grdKoledar = nullptr;
    widgets::DatasetModel* koledarModel = nullptr;
    QSortFilterProxyModel* koledarSorted = nullptr;
    widgets::CollapseSplitter* cxSplitter1 = nullptr;

    QGroupBox* gbVnos = nullptr;
    widgets::DataLabel* lblDBTekmovanje = nullptr;
    widgets::DataLabel* lblDBTipTekme = nullptr;
    widgets::DataLabel* lblDBDatum = nullptr;
    widgets::DataLabel* lblDBKraj = nullptr;
    widgets::MaskedEdit* meKluCla = nullptr;
    QLabel* lblDBPriimekIme = nullptr;
    QLabel* lblDBKlub = nullptr;
    widgets::LookupComboBox* lcbKategorija = nullptr;
    widgets::LookupComboBox* lcbSlog = nullptr;
    widgets::MaskedEdit* meRezultat = nullptr;
    widgets::MaskedEdit* meUvrstitev = nullptr;
    QPushButton* btnZapisi = nullptr;

    QGroupBox* gbVnosi = nullptr;
    QTableView* grdRezultati = nullptr;
    widgets::DatasetModel* rezultatiModel = nullptr;
    QSortFilterProxyModel* rezultatiSorted = nullptr;
    widgets::ButtonColumnProxy* rezultatiButtons = nullptr;
    std::unique_ptr<widgets::Questioner> ownQuestioner;
    widgets::Questioner* questioner = nullptr;

    TfmVnosAbout* fmVnosAbout = nullptr;
    QLabel* sbPanel = nullptr;
    QTimer* tmrVnos = nullptr;
};
