// The main window's controls and their layout; each area's handlers live in frmVnos_<area>.cpp.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "data/reportrules.h"
#include "data/unconfirmedcolumns.h"
#include "platform/widgets/buttoncolumn.h"
#include "platform/widgets/collapsesplitter.h"
#include "platform/widgets/columnlayout.h"
#include "platform/widgets/datalabel.h"
#include "platform/widgets/datasetmodel.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/fieldeditors.h"
#include "platform/widgets/focuscolumnsview.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/questioner.h"
#include "platform/widgets/serverwait.h"
#include "platform/widgets/yearspinbox.h"
#include "ui/fonts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The label belongs to its parent widget, so callers need not delete it. It is aligned right so
// that the caption ends next to its value in the panel's second column.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// Builds the controls first and connects them across areas last: the tab order and the data
// module's signal need pointers that the build methods fill. The data module, the reporter and a
// questioner given by the caller are held by reference or bare pointer, so they must outlive the
// window.
TfmVnos::TfmVnos(TdmVnos& dm, widgets::ErrorReporter& reporter, widgets::Questioner* questioner, QWidget* parent)
    : QMainWindow(parent), dm(dm), entry(dm), reporter(reporter), questioner(questioner)
{
    // Inside the constructor the bare name means the parameter, so the member is reached through
    // this->. Without a questioner the window creates and owns one; a given one stays the
    // caller's.
    if (!this->questioner) {
        ownQuestioner = std::make_unique<widgets::MessageBoxQuestioner>(QStringLiteral("Tarmelo"));
        this->questioner = ownQuestioner.get();
    }
    setObjectName(QStringLiteral("fmVnos"));
    setWindowTitle(QStringLiteral("Tarmelo"));
    setWindowIcon(QIcon(QStringLiteral(":/images/app-icon.png")));
    setFont(uiFont(16));
    setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; border: 1px solid #9bbf9b; border-radius: 3px;"
                                 " margin-top: 10px; padding-top: 4px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px;"
                                 " color: #2f6b2f; }"
                                 "QGroupBox QWidget { font-weight: normal; }"
                                 "QHeaderView::section { background: #e6f0e6; border: 0px;"
                                 " border-right: 1px solid #c4d8c4; border-bottom: 1px solid #c4d8c4; padding: 2px; }"
                                 "QTableView { selection-background-color: #3d8b3d; gridline-color: #dde8dd; }"));
    // The window's frame comes on top of these: the client area starts at 792 x 591.
    setMinimumSize(792, 591);
    // The window can widen by 100 pixels at the most, from 792 to 892; its height gets no upper
    // limit here.
    setMaximumWidth(892);
    // The size has to be set before the centring below, which subtracts the middle of rect(). On a
    // free screen area of 1920 x 1080 at 0,0 the two centres are 959,539 and 395,295, so the
    // window goes to 564,244.
    resize(792, 591);
    // Centred on the screen when first shown (the frame, unknown until then, aside).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto* gbTop = new QWidget(central);
    gbTop->setObjectName(QStringLiteral("gbTop"));
    // The upper part keeps its 384 pixels, so extra height goes to the results, added below with
    // stretch 1. At a height of 591 the status bar takes 20, the margins 8 and the spacing 4,
    // which leaves 175 for the results.
    gbTop->setFixedHeight(384);
    auto* top = new QHBoxLayout(gbTop);
    top->setContentsMargins(0, 0, 0, 0);
    cxSplitter1 = new widgets::CollapseSplitter(gbTop);
    cxSplitter1->setObjectName(QStringLiteral("cxSplitter1"));
    cxSplitter1->setRestoredWidth(426);
    top->addWidget(cxSplitter1);
    // Both groups are created as children of the splitter, which takes them in the order of
    // creation: calendar left, entry panel right. Swapping the calls would swap the sides, and
    // with them the meaning of the sizes below.
    buildCalendarGroup(cxSplitter1);
    buildEntryPanel(cxSplitter1);
    // Sizes are given once both groups are in place: 422 for the calendar and 792 - 422 = 370 for
    // the entry panel. The stretch factor lets the panel at index 1 take up the width gained when
    // the window widens.
    cxSplitter1->setSizes({422, 792 - 422});
    cxSplitter1->setStretchFactor(1, 1);

    auto* gbBottom = new QWidget(central);
    gbBottom->setObjectName(QStringLiteral("gbBottom"));
    // This layout must exist before buildResultsGroup() runs, since that method adds its group
    // through the parent's layout().
    auto* bottom = new QVBoxLayout(gbBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    buildResultsGroup(gbBottom);

    layout->addWidget(gbTop);
    layout->addWidget(gbBottom, 1);
    setCentralWidget(central);

    auto* sbMain = statusBar();
    sbMain->setObjectName(QStringLiteral("sbMain"));
    sbMain->setSizeGripEnabled(false);
    sbMain->setFixedHeight(20);
    sbMain->setFont(uiFont(13));
    sbPanel = new QLabel(sbMain);
    sbPanel->setObjectName(QStringLiteral("sbPanel"));
    sbPanel->setFont(uiFont(13));
    sbMain->addWidget(sbPanel, 1);

    tmrVnos = new QTimer(this);
    tmrVnos->setObjectName(QStringLiteral("tmrVnos"));
    // The interval is 5000 ms. The constructor sets it but does not start the timer.
    tmrVnos->setInterval(5000);
    // Not a guarded handler: it sends nothing and must also run while the server is awaited.
    connect(tmrVnos, &QTimer::timeout, this, [this] { tmrVnosTimer(); });

    // Focus order: the calendar, the top bar, the entry panel, the results list.
    setTabOrder(grdKoledar, seLeto);
    // Each call puts its second widget right after its first, so the pairs form a chain and must
    // keep their order. To add a control, split the pair around it into two.
    setTabOrder(seLeto, lcbDisciplina);
    setTabOrder(lcbDisciplina, btnInfo);
    setTabOrder(btnInfo, meKluCla);
    setTabOrder(meKluCla, lcbKategorija);
    setTabOrder(lcbKategorija, lcbSlog);
    setTabOrder(lcbSlog, meRezultat);
    setTabOrder(meRezultat, meUvrstitev);
    setTabOrder(meUvrstitev, btnZapisi);
    setTabOrder(btnZapisi, grdRezultati);

    serverWait = new widgets::ServerWait(this, dm.DBISAMSession);

    // The signal carries the enabled state itself. Disabling the group also disables what it
    // holds, so without a current competition neither the boxes nor the save button can be used.
    connect(&dm, &TdmVnos::currentCompetitionChanged, gbVnos, &QWidget::setEnabled);
    // Until the calendar names a competition there is nothing to report on.
    gbVnos->setEnabled(!dm.qryKoledar.fieldText(QStringLiteral("KolNaz")).isEmpty());
}

TfmVnos::~TfmVnos()
{
    // The window's own teardown moves the focus: nothing of ours may run then.
    disconnect(focusWatch);
    // Qt drops the window's own connections by itself, but not this listener. Its callback
    // captures this, and the data module is merely referenced here, so a later move of the
    // calendar's row would call into a destroyed window.
    dm.qryKoledar.removeListener(calendarListener);
}

// Data reaches the list in steps: the calendar dataset, koledarModel, the proxy koledarSorted,
// then the view. The year and discipline boxes above the list do not filter it themselves; their
// change handlers have the dataset read anew.
void TfmVnos::buildCalendarGroup(QWidget* parent)
{
    gbKoledar = new QGroupBox(QStringLiteral("Koledar"), parent);
    gbKoledar->setObjectName(QStringLiteral("gbKoledar"));
    gbKoledar->setMinimumWidth(300);
    auto* layout = new QVBoxLayout(gbKoledar);
    layout->setContentsMargins(4, 6, 4, 4);

    auto* gbLeftTop = new QWidget(gbKoledar);
    gbLeftTop->setObjectName(QStringLiteral("gbLeftTop"));
    gbLeftTop->setFixedHeight(35);
    auto* bar = new QHBoxLayout(gbLeftTop);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->addWidget(new QLabel(QStringLiteral("Leto"), gbLeftTop));
    seLeto = new widgets::YearSpinBox(gbLeftTop);
    seLeto->setObjectName(QStringLiteral("seLeto"));
    seLeto->setRange(firstYear, lastYear);
    seLeto->setFixedWidth(63);
    seLeto->setYearText(QString::fromLatin1(designYear)); // the design value; no handler is set yet
    seLeto->setReporter(&reporter);
    seLeto->setOnChange([this] { seLetoPropertiesChange(); });
    bar->addWidget(seLeto);
    bar->addSpacing(8);
    bar->addWidget(new QLabel(QStringLiteral("Disciplina"), gbLeftTop));
    lcbDisciplina = new widgets::LookupComboBox(gbLeftTop);
    lcbDisciplina->setObjectName(QStringLiteral("lcbDisciplina"));
    lcbDisciplina->setFixedWidth(111);
    // The box lists the names in LpaNaz; the change handler then takes the code LpaSif from the
    // current record of this same dataset.
    lcbDisciplina->setDataset(dm.qryPanoge, QStringLiteral("LpaNaz"));
    lcbDisciplina->setReporter(&reporter);
    lcbDisciplina->setOnChange([this] { lcbDisciplinaPropertiesChange(); });
    bar->addWidget(lcbDisciplina);
    bar->addStretch();
    btnInfo = new QPushButton(QIcon(QStringLiteral(":/images/info.png")), QStringLiteral("Info"), gbLeftTop);
    btnInfo->setObjectName(QStringLiteral("btnInfo"));
    btnInfo->setIconSize(QSize(24, 24));
    // Qt does not support exceptions leaving a slot, so the click handler runs inside guarded(),
    // which is given the window's error reporter.
    connect(btnInfo, &QPushButton::clicked, this, [this] { widgets::guarded(reporter, [this] { btnInfoClick(); }); });
    bar->addWidget(btnInfo);
    layout->addWidget(gbLeftTop);

    grdKoledar = new QTableView(gbKoledar);
    grdKoledar->setObjectName(QStringLiteral("grdKoledar"));
    koledarModel = new widgets::DatasetModel(dm.qryKoledar, this);
    // The proxy gets no sort column, so the rows keep the dataset's order. A row number must still
    // be mapped through it, as wireCalendar() and calendarRowMoved() do in their two directions.
    koledarSorted = new QSortFilterProxyModel(this);
    koledarSorted->setSourceModel(koledarModel);
    // Shown in the data module's order (by first day), so that its first row is the top one.
    grdKoledar->setModel(koledarSorted);
    grdKoledar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdKoledar->setTabKeyNavigation(false); // one stop of the window's focus order, not cell by cell
    grdKoledar->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdKoledar->setSelectionMode(QAbstractItemView::SingleSelection);
    grdKoledar->setSortingEnabled(false);
    grdKoledar->verticalHeader()->hide();
    grdKoledar->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // This bars the user from dragging columns; moveSection(), called from code below, still
    // works.
    grdKoledar->horizontalHeader()->setSectionsMovable(false);
    grdKoledar->horizontalHeader()->setSectionsClickable(false);
    grdKoledar->horizontalHeader()->setStretchLastSection(true);
    grdKoledar->horizontalHeader()->setMinimumSectionSize(40);
    grdKoledar->setWordWrap(false);
    grdKoledar->setAlternatingRowColors(false);
    layout->addWidget(grdKoledar);

    // Lays out the columns and brings the date to the front. When showColumns() returns false the
    // rest is skipped, and the next model reset tries again.
    const auto setUpColumns = [this] {
        if (!widgets::showColumns(grdKoledar, koledarModel,
                                  {{QStringLiteral("KOLDOD"), QStringLiteral("Datum"), 100, Qt::AlignCenter, {}, 92},
                                   {QStringLiteral("KOLKRA"), QStringLiteral("Kraj"), 160},
                                   {QStringLiteral("KOLNAZ"), QStringLiteral("Naziv tekmovanja"), 256}}))
            return;
        // fieldColumn() gives the place in the model, while moveSection() counts places as shown,
        // hence the step through visualIndex(). When the date is already first, the move from 0 to
        // 0 changes nothing.
        const int date = koledarModel->fieldColumn(QStringLiteral("KOLDOD"));
        grdKoledar->horizontalHeader()->moveSection(grdKoledar->horizontalHeader()->visualIndex(date), 0);
    };
    // Runs once for the columns there now and again after each reset. The connection is made after
    // setSourceModel() and setModel(), so on a reset the proxy and the header have been rebuilt
    // before the columns are laid out again.
    setUpColumns();
    connect(koledarModel, &QAbstractItemModel::modelReset, this, setUpColumns);

    // Must follow setModel(), which creates the selection model that wireCalendar() connects to.
    wireCalendar();
}

// The panel mixes two kinds of rows: labels that show the calendar's current competition and
// controls for one archer's result. The rows appear in the order of the addRow() calls.
void TfmVnos::buildEntryPanel(QWidget* parent)
{
    gbVnos = new QGroupBox(QStringLiteral("Podatki o doseženem rezultatu"), parent);
    gbVnos->setObjectName(QStringLiteral("gbVnos"));
    auto* outer = new QVBoxLayout(gbVnos);
    outer->setContentsMargins(4, 8, 8, 8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    grid->setColumnMinimumWidth(0, 106);
    grid->setColumnStretch(1, 1);

    int row = 0;
    // Captures row by reference, so each call fills the next grid row: the caption in column 0,
    // the value in column 1.
    const auto addRow = [&](const QString& text, QWidget* value) {
        grid->addWidget(caption(text, gbVnos), row, 0);
        grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    };
    // The label is bound to a field of the calendar dataset, so no handler in this class has to
    // fill it when another competition becomes current.
    const auto dataLabel = [&](const char* name, const char* field) {
        auto* label = new widgets::DataLabel(gbVnos);
        label->setObjectName(QString::fromLatin1(name));
        label->bind(dm.qryKoledar, QString::fromLatin1(field));
        label->setMinimumWidth(200);
        return label;
    };
    lblDBTekmovanje = dataLabel("lblDBTekmovanje", "KOLNAZ");
    lblDBTipTekme = dataLabel("lblDBTipTekme", "TLTNAZ");
    lblDBDatum = dataLabel("lblDBDatum", "KolDOd");
    lblDBKraj = dataLabel("lblDBKraj", "KOLKRA");
    addRow(QStringLiteral("Tekmovanje"), lblDBTekmovanje);
    addRow(QStringLiteral("Tip tekme"), lblDBTipTekme);
    addRow(QStringLiteral("Datum"), lblDBDatum);
    addRow(QStringLiteral("Kraj"), lblDBKraj);

    meKluCla = new widgets::MaskedEdit(gbVnos);
    meKluCla->setObjectName(QStringLiteral("meKluCla"));
    meKluCla->setMask(CardCode::mask(), true);
    meKluCla->setFixedWidth(83);
    meKluCla->setReporter(&reporter);
    // Validating looks the archer up and fills the name and club labels below. Unless an archer is
    // found, the focus returns to this box and the results list is not read again.
    meKluCla->setOnValidate([this] { meKluClaPropertiesValidate(); });
    addRow(QStringLiteral("Tekmovalec"), meKluCla);

    // Empty until a lookup finds the archer: a report needs a found name and club.
    lblDBPriimekIme = new QLabel(gbVnos);
    lblDBPriimekIme->setTextFormat(Qt::PlainText); // the register's text, never markup
    lblDBPriimekIme->setObjectName(QStringLiteral("lblDBPriimekIme"));
    lblDBPriimekIme->setMinimumWidth(200);
    addRow(QStringLiteral("Priimek in ime"), lblDBPriimekIme);
    lblDBKlub = new QLabel(gbVnos);
    // Plain text for the same reason as the name above: QLabel would otherwise detect rich text by
    // itself.
    lblDBKlub->setTextFormat(Qt::PlainText);
    lblDBKlub->setObjectName(QStringLiteral("lblDBKlub"));
    lblDBKlub->setMinimumWidth(200);
    addRow(QStringLiteral("Klub"), lblDBKlub);

    lcbKategorija = new widgets::LookupComboBox(gbVnos);
    lcbKategorija->setObjectName(QStringLiteral("lcbKategorija"));
    lcbKategorija->setFixedWidth(158);
    lcbKategorija->setDataset(dm.tblKat, QStringLiteral("KatNaz"));
    lcbKategorija->setReporter(&reporter);
    // The categories are narrowed when the box is entered, not when the card code is validated.
    lcbKategorija->setOnEnter([this] { lcbKategorijaEnter(); });
    addRow(QStringLiteral("Kategorija"), lcbKategorija);
    lcbSlog = new widgets::LookupComboBox(gbVnos);
    lcbSlog->setObjectName(QStringLiteral("lcbSlog"));
    lcbSlog->setFixedWidth(158);
    lcbSlog->setDataset(dm.tblSlg, QStringLiteral("LslNaz"));
    lcbSlog->setReporter(&reporter);
    addRow(QStringLiteral("Slog"), lcbSlog);

    meRezultat = new widgets::MaskedEdit(gbVnos);
    meRezultat->setObjectName(QStringLiteral("meRezultat"));
    // The mask is built from the limit in the report rules, so a changed limit reaches this box
    // without an edit here. The placement box below does the same with its own limit.
    meRezultat->setMask(widgets::wholeNumberMask(report::maxScore));
    meRezultat->setFixedWidth(67);
    addRow(QStringLiteral("Rezultat"), meRezultat);
    meUvrstitev = new widgets::MaskedEdit(gbVnos);
    meUvrstitev->setObjectName(QStringLiteral("meUvrstitev"));
    meUvrstitev->setMask(widgets::wholeNumberMask(report::maxPlacement));
    meUvrstitev->setFixedWidth(67);
    addRow(QStringLiteral("Uvrstitev"), meUvrstitev);

    outer->addLayout(grid);
    // The stretch keeps the rows at the top and pushes the button to the bottom of the group.
    outer->addStretch();
    btnZapisi = new QPushButton(QIcon(QStringLiteral(":/images/save.png")), QStringLiteral("Zapiši"), gbVnos);
    btnZapisi->setObjectName(QStringLiteral("btnZapisi"));
    btnZapisi->setIconSize(QSize(24, 24));
    btnZapisi->setMinimumHeight(34);
    connect(btnZapisi, &QPushButton::clicked, this, [this] { widgets::guarded(reporter, [this] { btnZapisiClick(); }); });
    outer->addWidget(btnZapisi, 0, Qt::AlignRight);
}

// The list sits on a longer chain than the calendar: the dataset, rezultatiModel, the sorting
// proxy, the button proxy, then the view. A row number from the view is therefore not a dataset
// row and has to be mapped back through both proxies.
void TfmVnos::buildResultsGroup(QWidget* parent)
{
    gbVnosi = new QGroupBox(QStringLiteral("Nepotrjeni rezultati"), parent);
    gbVnosi->setObjectName(QStringLiteral("gbVnosi"));
    auto* layout = new QVBoxLayout(gbVnosi);
    layout->setContentsMargins(4, 6, 4, 4);
    auto* view = new widgets::FocusColumnsView(gbVnosi);
    grdRezultati = view;
    grdRezultati->setObjectName(QStringLiteral("grdRezultati"));
    grdRezultati->setFont(uiFont(13));
    rezultatiModel = new widgets::DatasetModel(dm.qrySelWebData, this);
    // The table unconfirmedColumns() drives the editable fields, the focus stops, the editors and
    // the looks. A column that takes focus is also one that can be edited.
    QStringList editable;
    QList<int> stops;
    for (const UnconfirmedColumn& column : unconfirmedColumns())
        if (column.takesFocus()) {
            editable << column.field.name;
            stops << rezultatiModel->fieldColumn(column.field.name);
        }
    rezultatiModel->setEditable(editable);
    rezultatiModel->setReporter(&reporter);
    rezultatiButtons = new widgets::ButtonColumnProxy(QIcon(QStringLiteral(":/images/delete.png")),
                                                      QStringLiteral("Briši rezultat"), QStringLiteral("Briši"), this);
    // Shown by date, ascending.
    rezultatiSorted = new QSortFilterProxyModel(this);
    rezultatiSorted->setSourceModel(rezultatiModel);
    // Compares the edit values instead of the shown texts. Sorted as day-first text, 02.10.2014
    // would come before 15.03.2014. The proxy sorts dynamically by default, so a row whose date is
    // edited can move.
    rezultatiSorted->setSortRole(Qt::EditRole);
    rezultatiSorted->sort(rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")), Qt::AscendingOrder);
    rezultatiButtons->setSourceModel(rezultatiSorted);
    grdRezultati->setModel(rezultatiButtons);
    // These numbers come from rezultatiModel but are used as view columns, as are those of the
    // editors below. That holds as long as both proxies leave the dataset's columns in their
    // places.
    view->setFocusColumns(stops);
    // The view does not take ownership of a delegate set on it; the parent given here is what
    // frees it.
    auto* editors = new widgets::FieldEditorDelegate(grdRezultati);
    for (const UnconfirmedColumn& column : unconfirmedColumns()) {
        const int c = rezultatiModel->fieldColumn(column.field.name);
        if (column.editor == UnconfirmedColumn::Editor::Date)
            editors->setDateEditor(c);
        else if (column.editor == UnconfirmedColumn::Editor::WholeNumber)
            editors->setIntegerEditor(c, column.minimum, column.maximum);
    }
    grdRezultati->setItemDelegate(editors);
    // With AnyKeyPressed, typing on a cell opens its editor at once.
    grdRezultati->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    grdRezultati->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected here, unlike in the calendar, where the selected row stands for
    // the one current competition.
    grdRezultati->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdRezultati->verticalHeader()->hide();
    grdRezultati->horizontalHeader()->setSectionsMovable(false);
    grdRezultati->horizontalHeader()->setSectionsClickable(false);
    // Lets the window's eventFilter() see the list's events, key presses included, before the list
    // handles them.
    grdRezultati->installEventFilter(this);
    // Columns without a caption get no entry in looks. The last value of an entry is a minimum
    // width: the date gets its designed width there, the others 0.
    const auto setUpColumns = [this] {
        QList<widgets::ColumnLook> looks;
        for (const UnconfirmedColumn& column : unconfirmedColumns())
            if (!column.caption.isEmpty()) // the date never narrower than designed
                looks.append({column.field.name, column.caption, column.width, column.alignment, column.hint,
                              column.editor == UnconfirmedColumn::Editor::Date ? column.width : 0});
        if (!widgets::showColumns(grdRezultati, rezultatiModel, looks, 20))
            return;
        // The button column comes from the proxy and is not a field of rezultatiModel, so it has
        // no entry in looks. It is shown and fixed at 20 pixels here, after showColumns() has done
        // its part.
        const int button = rezultatiButtons->buttonColumn();
        grdRezultati->setColumnHidden(button, false);
        grdRezultati->horizontalHeader()->setSectionResizeMode(button, QHeaderView::Fixed);
        grdRezultati->setColumnWidth(button, 20);
    };
    setUpColumns();
    connect(rezultatiModel, &QAbstractItemModel::modelReset, this, setUpColumns);

    wireResultsList();
    layout->addWidget(grdRezultati);
    // The splitter takes in the two upper groups by itself; this one has to be added to its
    // parent's layout.
    parent->layout()->addWidget(gbVnosi);
}

