#include "ui/frmVnos.h"

#include "data/dtmVnos.h"
#include "platform/persist/inifile.h"
#include "platform/widgets/buttoncolumn.h"
#include "platform/widgets/collapsesplitter.h"
#include "platform/widgets/fieldeditors.h"
#include "platform/widgets/questioner.h"
#include "platform/widgets/datalabel.h"
#include "platform/widgets/datasetmodel.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "ui/fonts.h"
#include "ui/frmVnosAbout.h"

#include <QApplication>

#include <algorithm>
#include <QDir>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString cardMask = QStringLiteral("[0-1][0-9][0-9][0-9][0-9][0-9][0-9][0-9]");
// Every score from 1 to 2160 (three 720 rounds).
const QString scoreMask =
    QStringLiteral("[1-9]|[1-9][0-9]|[1-9][0-9][0-9]|1[0-9][0-9][0-9]|20[0-9][0-9]|21[0-5][0-9]|2160");
const QString placementMask = QStringLiteral("[1-9]|[1-9][0-9]|[1-9][0-9][0-9]");

QString quoted(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

struct Column {
    const char* field;
    const char* caption;
    int width;
    Qt::Alignment alignment;
    const char* hint = "";
};

// Keeps the shown columns stretched to the view's width, in the proportions of their widths.
class StretchedColumns : public QObject {
public:
    StretchedColumns(QTableView* view, std::vector<std::pair<int, int>> columns, int reserved, QStringList fields)
        : QObject(view), view_(view), columns_(std::move(columns)), reserved_(reserved), fields_(std::move(fields))
    {
        view->viewport()->installEventFilter(this);
        fit();
    }
    void setColumns(std::vector<std::pair<int, int>> columns, QStringList fields)
    {
        columns_ = std::move(columns);
        fields_ = std::move(fields);
        fit();
    }
    // The model's fields the columns were last set up for.
    const QStringList& fields() const { return fields_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        return false;
    }

private:
    void fit()
    {
        int total = 0;
        for (const auto& [column, width] : columns_)
            total += width;
        const int available = view_->viewport()->width() - reserved_;
        if (total <= 0 || available <= 0)
            return;
        int used = 0;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const auto& [column, width] = columns_[i];
            int w = i + 1 == columns_.size() ? available - used : width * available / total;
            // The date column keeps room for a whole date.
            if (i == 0)
                w = qMax(w, view_->fontMetrics().horizontalAdvance(QStringLiteral("00. 00. 0000")) + 12);
            view_->setColumnWidth(column, qMax(20, w));
            used += w;
        }
    }

    QTableView* view_;
    std::vector<std::pair<int, int>> columns_;
    int reserved_; // fixed columns after the stretched ones
    QStringList fields_;
};

StretchedColumns* stretchedColumnsOf(QTableView* view)
{
    for (QObject* child : view->children())
        if (auto* stretched = dynamic_cast<StretchedColumns*>(child))
            return stretched;
    return nullptr;
}

// Sets up the view's columns for the model's fields; false when they were set up for the same
// fields already. A reset that keeps the fields (every close and reopen of a query) leaves the
// header's sections, their widths and hidden state as they were, and setting them again would
// lay out the header twice per refresh.
bool showColumns(QTableView* view, widgets::DatasetModel* model, std::initializer_list<Column> columns,
                 int reserved = 0)
{
    QStringList fields;
    for (int c = 0; c < model->columnCount(); ++c)
        fields << model->dataset().field(c).name;
    StretchedColumns* stretched = stretchedColumnsOf(view);
    if (stretched && stretched->fields() == fields)
        return false;
    for (int c = 0; c < model->columnCount(); ++c)
        view->setColumnHidden(c, true);
    std::vector<std::pair<int, int>> widths;
    for (const Column& col : columns) {
        const int c = model->fieldColumn(QString::fromLatin1(col.field));
        if (c < 0)
            continue;
        view->setColumnHidden(c, false);
        widths.emplace_back(c, col.width);
        model->setColumn(QString::fromLatin1(col.field), QString::fromUtf8(col.caption), col.alignment,
                         QString::fromUtf8(col.hint));
    }
    view->horizontalHeader()->setStretchLastSection(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    if (stretched)
        stretched->setColumns(std::move(widths), std::move(fields));
    else
        new StretchedColumns(view, std::move(widths), reserved, std::move(fields));
    return true;
}

} // namespace

TfmVnos::TfmVnos(TdmVnos& dm, widgets::ErrorReporter& reporter, widgets::Questioner* questioner, QWidget* parent)
    : QMainWindow(parent), dm(dm), reporter(reporter), questioner(questioner)
{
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
    setMaximumWidth(892);
    resize(792, 591);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto* gbTop = new QWidget(central);
    gbTop->setObjectName(QStringLiteral("gbTop"));
    gbTop->setFixedHeight(384);
    auto* top = new QHBoxLayout(gbTop);
    top->setContentsMargins(0, 0, 0, 0);
    cxSplitter1 = new widgets::CollapseSplitter(gbTop);
    cxSplitter1->setObjectName(QStringLiteral("cxSplitter1"));
    cxSplitter1->setRestoredWidth(426);
    top->addWidget(cxSplitter1);
    buildCalendarGroup(cxSplitter1);
    buildEntryPanel(cxSplitter1);
    cxSplitter1->setSizes({422, 792 - 422});
    cxSplitter1->setStretchFactor(1, 1);

    auto* gbBottom = new QWidget(central);
    gbBottom->setObjectName(QStringLiteral("gbBottom"));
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
    tmrVnos->setInterval(5000);
    connect(tmrVnos, &QTimer::timeout, this, [this] { widgets::guarded(this->reporter, [this] { tmrVnosTimer(); }); });

    // Focus order: the calendar, the top bar, the entry panel, the results list.
    setTabOrder(grdKoledar, seLeto);
    setTabOrder(seLeto, lcbDisciplina);
    setTabOrder(lcbDisciplina, btnInfo);
    setTabOrder(btnInfo, meKluCla);
    setTabOrder(meKluCla, lcbKategorija);
    setTabOrder(lcbKategorija, lcbSlog);
    setTabOrder(lcbSlog, meRezultat);
    setTabOrder(meRezultat, meUvrstitev);
    setTabOrder(meUvrstitev, btnZapisi);
    setTabOrder(btnZapisi, grdRezultati);

    dm.setEntryPanelHook([this](bool enabled) { gbVnos->setEnabled(enabled); });
}

TfmVnos::~TfmVnos()
{
    // The window's own teardown moves the focus: nothing of ours may run then.
    disconnect(focusWatch);
    dm.setEntryPanelHook({});
    dm.qryKoledar.removeListener(calendarListener);
}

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
    seLeto->setRange(2000, 2100);
    seLeto->setFixedWidth(63);
    seLeto->setYearText(QStringLiteral("2011")); // the design value; no handler is set yet
    seLeto->setReporter(&reporter);
    seLeto->setOnChange([this] { seLetoPropertiesChange(); });
    bar->addWidget(seLeto);
    bar->addSpacing(8);
    bar->addWidget(new QLabel(QStringLiteral("Disciplina"), gbLeftTop));
    lcbDisciplina = new widgets::LookupComboBox(gbLeftTop);
    lcbDisciplina->setObjectName(QStringLiteral("lcbDisciplina"));
    lcbDisciplina->setFixedWidth(111);
    lcbDisciplina->setDataset(dm.qryPanoge, QStringLiteral("LpaNaz"));
    lcbDisciplina->setReporter(&reporter);
    lcbDisciplina->setOnChange([this] { lcbDisciplinaPropertiesChange(); });
    bar->addWidget(lcbDisciplina);
    bar->addStretch();
    btnInfo = new QPushButton(QIcon(QStringLiteral(":/images/info.png")), QStringLiteral("Info"), gbLeftTop);
    btnInfo->setObjectName(QStringLiteral("btnInfo"));
    connect(btnInfo, &QPushButton::clicked, this, [this] { widgets::guarded(reporter, [this] { btnInfoClick(); }); });
    bar->addWidget(btnInfo);
    layout->addWidget(gbLeftTop);

    grdKoledar = new QTableView(gbKoledar);
    grdKoledar->setObjectName(QStringLiteral("grdKoledar"));
    koledarModel = new widgets::DatasetModel(dm.qryKoledar, this);
    koledarSorted = new QSortFilterProxyModel(this);
    koledarSorted->setSourceModel(koledarModel);
    koledarSorted->setSortRole(Qt::EditRole);
    koledarSorted->sort(koledarModel->fieldColumn(QStringLiteral("KOLDOD")), Qt::AscendingOrder);
    grdKoledar->setModel(koledarSorted);
    grdKoledar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdKoledar->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdKoledar->setSelectionMode(QAbstractItemView::SingleSelection);
    grdKoledar->setSortingEnabled(false);
    grdKoledar->verticalHeader()->hide();
    grdKoledar->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grdKoledar->horizontalHeader()->setSectionsMovable(false);
    grdKoledar->horizontalHeader()->setSectionsClickable(false);
    grdKoledar->horizontalHeader()->setStretchLastSection(true);
    grdKoledar->horizontalHeader()->setMinimumSectionSize(40);
    grdKoledar->setWordWrap(false);
    grdKoledar->setAlternatingRowColors(false);
    layout->addWidget(grdKoledar);

    const auto setUpColumns = [this] {
        if (!showColumns(grdKoledar, koledarModel,
                         {{"KOLDOD", "Datum", 100, Qt::AlignCenter},
                          {"KOLKRA", "Kraj", 160, Qt::AlignLeft},
                          {"KOLNAZ", "Naziv tekmovanja", 256, Qt::AlignLeft}}))
            return;
        const int date = koledarModel->fieldColumn(QStringLiteral("KOLDOD"));
        grdKoledar->horizontalHeader()->moveSection(grdKoledar->horizontalHeader()->visualIndex(date), 0);
    };
    setUpColumns();
    connect(koledarModel, &QAbstractItemModel::modelReset, this, setUpColumns);

    // The user's focus moves the calendar's current row.
    connect(grdKoledar->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                const int row = koledarSorted->mapToSource(current).row();
                widgets::guarded(reporter, [this, row] { dm.qryKoledar.setCurrentRow(row); });
            });
    // The current row, however it moved, is the focused row of the list.
    calendarListener = dm.qryKoledar.addListener([this](db::Dataset::Change) { calendarRowMoved(); });
}

void TfmVnos::calendarRowMoved()
{
    const int row = dm.qryKoledar.currentRow();
    {
        const QSignalBlocker block(grdKoledar->selectionModel());
        if (row < 0) {
            grdKoledar->selectionModel()->clear();
        } else {
            const QModelIndex index = koledarSorted->mapFromSource(koledarModel->index(row, 0));
            grdKoledar->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            grdKoledar->scrollTo(index);
        }
    }
    grdKoledar->viewport()->update();
    TVKoledarFocusedRecordChanged();
}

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
    const auto addRow = [&](const QString& text, QWidget* value) {
        grid->addWidget(caption(text, gbVnos), row, 0);
        grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    };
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
    meKluCla->setMask(cardMask, true);
    meKluCla->setFixedWidth(83);
    meKluCla->setReporter(&reporter);
    meKluCla->setOnValidate([this] { meKluClaPropertiesValidate(); });
    addRow(QStringLiteral("Tekmovalec"), meKluCla);

    lblDBPriimekIme = new QLabel(QStringLiteral("Priimek in ime"), gbVnos);
    lblDBPriimekIme->setTextFormat(Qt::PlainText); // the register's text, never markup
    lblDBPriimekIme->setObjectName(QStringLiteral("lblDBPriimekIme"));
    lblDBPriimekIme->setMinimumWidth(200);
    addRow(QStringLiteral("Priimek in ime"), lblDBPriimekIme);
    lblDBKlub = new QLabel(QStringLiteral("Klub"), gbVnos);
    lblDBKlub->setTextFormat(Qt::PlainText);
    lblDBKlub->setObjectName(QStringLiteral("lblDBKlub"));
    lblDBKlub->setMinimumWidth(200);
    addRow(QStringLiteral("Klub"), lblDBKlub);

    lcbKategorija = new widgets::LookupComboBox(gbVnos);
    lcbKategorija->setObjectName(QStringLiteral("lcbKategorija"));
    lcbKategorija->setFixedWidth(158);
    lcbKategorija->setDataset(dm.tblKat, QStringLiteral("KatNaz"));
    lcbKategorija->setReporter(&reporter);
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
    meRezultat->setMask(scoreMask);
    meRezultat->setFixedWidth(67);
    addRow(QStringLiteral("Rezultat"), meRezultat);
    meUvrstitev = new widgets::MaskedEdit(gbVnos);
    meUvrstitev->setObjectName(QStringLiteral("meUvrstitev"));
    meUvrstitev->setMask(placementMask);
    meUvrstitev->setFixedWidth(67);
    addRow(QStringLiteral("Uvrstitev"), meUvrstitev);

    outer->addLayout(grid);
    outer->addStretch();
    btnZapisi = new QPushButton(QIcon(QStringLiteral(":/images/save.png")), QStringLiteral("Zapiši"), gbVnos);
    btnZapisi->setObjectName(QStringLiteral("btnZapisi"));
    btnZapisi->setIconSize(QSize(24, 24));
    btnZapisi->setMinimumHeight(34);
    connect(btnZapisi, &QPushButton::clicked, this, [this] { widgets::guarded(reporter, [this] { btnZapisiClick(); }); });
    outer->addWidget(btnZapisi, 0, Qt::AlignRight);
}

void TfmVnos::buildResultsGroup(QWidget* parent)
{
    gbVnosi = new QGroupBox(QStringLiteral("Nepotrjeni rezultati"), parent);
    gbVnosi->setObjectName(QStringLiteral("gbVnosi"));
    auto* layout = new QVBoxLayout(gbVnosi);
    layout->setContentsMargins(4, 6, 4, 4);
    grdRezultati = new QTableView(gbVnosi);
    grdRezultati->setObjectName(QStringLiteral("grdRezultati"));
    grdRezultati->setFont(uiFont(13));
    rezultatiModel = new widgets::DatasetModel(dm.qrySelWebData, this);
    rezultatiModel->setEditable({QStringLiteral("KOLDOD"), QStringLiteral("SKUZAD"), QStringLiteral("REZUVR")});
    rezultatiModel->setReporter(&reporter);
    rezultatiButtons = new widgets::ButtonColumnProxy(QIcon(QStringLiteral(":/images/delete.png")),
                                                      QStringLiteral("Briši rezultat"), QStringLiteral("Briši"), this);
    // Shown by date, ascending.
    rezultatiSorted = new QSortFilterProxyModel(this);
    rezultatiSorted->setSourceModel(rezultatiModel);
    rezultatiSorted->setSortRole(Qt::EditRole);
    rezultatiSorted->sort(rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")), Qt::AscendingOrder);
    rezultatiButtons->setSourceModel(rezultatiSorted);
    grdRezultati->setModel(rezultatiButtons);
    auto* editors = new widgets::FieldEditorDelegate(grdRezultati);
    editors->setDateEditor(rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")));
    // Scores up to 2160 are stored, so they must be correctable too.
    editors->setIntegerEditor(rezultatiModel->fieldColumn(QStringLiteral("SKUZAD")), 1, 2160);
    editors->setIntegerEditor(rezultatiModel->fieldColumn(QStringLiteral("REZUVR")), 1, 999);
    grdRezultati->setItemDelegate(editors);
    grdRezultati->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    grdRezultati->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdRezultati->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdRezultati->verticalHeader()->hide();
    grdRezultati->horizontalHeader()->setSectionsMovable(false);
    grdRezultati->horizontalHeader()->setSectionsClickable(false);
    grdRezultati->installEventFilter(this);
    const auto setUpColumns = [this] {
        if (!showColumns(grdRezultati, rezultatiModel,
                         {{"KOLDOD", "Datum", 72, Qt::AlignLeft},
                          {"KOLKRA", "Kraj", 148, Qt::AlignLeft},
                          {"RTENAZ", "Tekmovanje", 200, Qt::AlignLeft},
                          {"KATNAZ", "Kategorija", 120, Qt::AlignLeft},
                          {"LSLNAZ", "Slog", 100, Qt::AlignLeft},
                          {"SKUZAD", "Rez", 50, Qt::AlignRight, "Rezultat"},
                          {"REZUVR", "Uvr", 44, Qt::AlignRight, "Uvrstitev"}},
                         20))
            return;
        const int button = rezultatiButtons->buttonColumn();
        grdRezultati->setColumnHidden(button, false);
        grdRezultati->horizontalHeader()->setSectionResizeMode(button, QHeaderView::Fixed);
        grdRezultati->setColumnWidth(button, 20);
    };
    setUpColumns();
    connect(rezultatiModel, &QAbstractItemModel::modelReset, this, setUpColumns);

    // The focused row is the current row; leaving a row posts its correction.
    connect(grdRezultati->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                widgets::guarded(reporter, [this, row = resultRow(current.row())] {
                    postPendingCorrection();
                    dm.qrySelWebData.setCurrentRow(row);
                });
            });
    // Only date, score and placement take the focus.
    connect(grdRezultati->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid() || current.column() == rezultatiButtons->buttonColumn())
                    return;
                const QString field = dm.qrySelWebData.field(current.column()).name.toUpper();
                if (field == u"KOLDOD" || field == u"SKUZAD" || field == u"REZUVR")
                    return;
                const QModelIndex date =
                    current.siblingAtColumn(rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")));
                QMetaObject::invokeMethod(
                    this, [this, date] { grdRezultati->selectionModel()->setCurrentIndex(date, QItemSelectionModel::NoUpdate); },
                    Qt::QueuedConnection);
            });
    connect(grdRezultati, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == rezultatiButtons->buttonColumn())
            widgets::guarded(reporter, [this, row = index.row()] { TVRezultatiBrisanjePropertiesButtonClick(row); });
    });
    // A correction still pending when the focus leaves the list is posted then.
    focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const auto inList = [this](QWidget* w) { return w && (w == grdRezultati || grdRezultati->isAncestorOf(w)); };
        if (inList(old) && !inList(now))
            widgets::guarded(reporter, [this] { postPendingCorrection(); });
    });
    layout->addWidget(grdRezultati);
    parent->layout()->addWidget(gbVnosi);
}

void TfmVnos::changeList(const std::function<void()>& change)
{
    // A refused edit or delete loses nothing silently: the list then shows what the server holds.
    try {
        change();
    } catch (...) {
        dm.qrySelWebData.cancel();
        widgets::guarded(reporter, [this] { RefreshUnconfirmedResults(); });
        throw;
    }
}

void TfmVnos::postPendingCorrection()
{
    if (dm.qrySelWebData.isEditing())
        changeList([this] { dm.qrySelWebData.post(); });
}

int TfmVnos::resultRow(int viewRow) const
{
    return rezultatiSorted->mapToSource(rezultatiSorted->index(viewRow, 0)).row();
}

void TfmVnos::focusResultRow(int viewRow)
{
    const QModelIndex date = rezultatiButtons->index(viewRow, rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")));
    grdRezultati->setCurrentIndex(date);
    postPendingCorrection();
    dm.qrySelWebData.setCurrentRow(resultRow(viewRow));
}

void TfmVnos::TVRezultatiBrisanjePropertiesButtonClick(int row)
{
    focusResultRow(row);
    changeList([this] { dm.qrySelWebData.deleteCurrent(); });
    RefreshCalendar();
}

void TfmVnos::deleteFocusedRows()
{
    std::vector<int> rows;
    for (const QModelIndex& index : grdRezultati->selectionModel()->selectedRows())
        rows.push_back(resultRow(index.row()));
    if (rows.empty() && dm.qrySelWebData.currentRow() >= 0)
        rows.push_back(dm.qrySelWebData.currentRow());
    if (rows.empty())
        return;
    const QString question =
        rows.size() > 1 ? QStringLiteral("Delete all selected records?") : QStringLiteral("Delete record?");
    if (!questioner->confirm(question))
        return;
    postPendingCorrection();
    std::sort(rows.rbegin(), rows.rend());
    changeList([this, rows] {
        for (int row : rows) {
            dm.qrySelWebData.setCurrentRow(row);
            dm.qrySelWebData.deleteCurrent();
        }
    });
}

bool TfmVnos::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grdRezultati && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // An open editor has the keys itself: this is the list's own Del.
        if (key->key() == Qt::Key_Delete &&
            (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::ControlModifier)) {
            widgets::guarded(reporter, [this] { deleteFocusedRows(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmVnos::closeEvent(QCloseEvent* event)
{
    // An open editor hands over its value, and the correction is posted before the window goes.
    if (QWidget* focused = QApplication::focusWidget(); focused && grdRezultati->isAncestorOf(focused))
        grdRezultati->setFocus();
    widgets::guarded(reporter, [this] { postPendingCorrection(); });
    QMainWindow::closeEvent(event);
}

void TfmVnos::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The first showing only, not again after a minimise; an error skips the rest of it and
    // the window shows all the same.
    if (shownOnce)
        return;
    shownOnce = true;
    widgets::guarded(reporter, [this] { FormShow(); });
}

void TfmVnos::FormShow()
{
    RestoreYearAndDiscipline();
    RestoreCompetitorChoices();
    RefreshUnconfirmedResults();
}

// --- Preferences ------------------------------------------------------------------------

QString TfmVnos::GetSpecialFolderPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString TfmVnos::preferencesPath() const
{
    return QDir::cleanPath(GetSpecialFolderPath() + QStringLiteral("/ORVEK/Tarmelo.ini"));
}

void TfmVnos::writePreference(const QString& key, const QString& value)
{
    persist::IniFile ini(preferencesPath());
    // A new user has no ORVEK folder yet; never make one at the root when there is no folder.
    ini.setCreateMissingFolders(!GetSpecialFolderPath().isEmpty());
    try {
        ini.writeString(QStringLiteral("General"), key, value);
    } catch (const persist::Error& e) {
        // Shown, and the handling goes on: the calendar must follow the year shown.
        reporter.showError(widgets::errorBoxText(e.message()));
    }
}

void TfmVnos::SaveYearAndDiscipline()
{
    writePreference(QStringLiteral("Leto"), seLeto->yearText());
    // Before the disciplines are read there is none to remember: keep the one remembered.
    const QString discipline = dm.qryPanoge.fieldText(QStringLiteral("LpaSif"));
    if (!discipline.isEmpty())
        writePreference(QStringLiteral("Panoga"), discipline);
}

void TfmVnos::SaveCompetitorChoices()
{
    writePreference(QStringLiteral("Tekmovalec"), meKluCla->text());
    writePreference(QStringLiteral("Spol"), dm.tblKat.fieldText(QStringLiteral("KatSpo")));
    writePreference(QStringLiteral("Kategorija"), dm.tblKat.fieldText(QStringLiteral("KatSif")));
    writePreference(QStringLiteral("Slog"), dm.tblSlg.fieldText(QStringLiteral("LslSif")));
}

void TfmVnos::RestoreYearAndDiscipline()
{
    {
        const persist::IniFile ini(preferencesPath());
        SelectedYear = ini.readString(QStringLiteral("General"), QStringLiteral("Leto"), QStringLiteral("2012"));
        SelectedDiscipline = ini.readString(QStringLiteral("General"), QStringLiteral("Panoga"), QStringLiteral("T"));
    }
    seLeto->setYearText(SelectedYear);

    auto& panoge = dm.qryPanoge;
    panoge.close();
    panoge.execute();
    panoge.first();
    for (;;) {
        if (panoge.fieldText(QStringLiteral("LpaSif")) == SelectedDiscipline)
            break;
        if (panoge.eof())
            break;
        panoge.next();
    }
    lcbDisciplina->setShownText(panoge.fieldText(QStringLiteral("LpaNaz")));
}

void TfmVnos::RestoreCompetitorChoices()
{
    QString card, sex, category, style;
    {
        const persist::IniFile ini(preferencesPath());
        card = ini.readString(QStringLiteral("General"), QStringLiteral("Tekmovalec"), QString());
        sex = ini.readString(QStringLiteral("General"), QStringLiteral("Spol"), QStringLiteral("M"));
        category = ini.readString(QStringLiteral("General"), QStringLiteral("Kategorija"), QStringLiteral("C"));
        style = ini.readString(QStringLiteral("General"), QStringLiteral("Slog"), QStringLiteral("A"));
    }
    meKluCla->setValueText(card);
    const QString club = meKluCla->text().left(3);
    const QString member = meKluCla->text().mid(3, 5);
    lblDBPriimekIme->setText(LookupMemberName(club, member));
    lblDBKlub->setText(LookupClubName(club));
    // A remembered category of a woman is found only under her sex's filter.
    if (!lblDBPriimekIme->text().isEmpty())
        applySexFilter();

    dm.tblKat.findKey({category, sex});
    dm.tblSlg.findKey({style});
    lcbKategorija->setShownText(dm.tblKat.fieldText(QStringLiteral("KatNaz")));
    lcbSlog->setShownText(dm.tblSlg.fieldText(QStringLiteral("LslNaz")));
}

// --- Calendar -----------------------------------------------------------------------------

void TfmVnos::seLetoPropertiesChange()
{
    SelectedYear = seLeto->yearText();
    SaveYearAndDiscipline();
    RefreshCalendar();
    RefreshUnconfirmedResults();
}

void TfmVnos::lcbDisciplinaPropertiesChange()
{
    SelectedDiscipline = dm.qryPanoge.fieldText(QStringLiteral("LpaSif"));
    SaveYearAndDiscipline();
    RefreshCalendar();
    RefreshUnconfirmedResults();
}

void TfmVnos::RefreshCalendar()
{
    auto& koledar = dm.qryKoledar;
    koledar.close();
    koledar.setParamText(QStringLiteral("LET"), SelectedYear);
    koledar.setParamText(QStringLiteral("DIS"), SelectedDiscipline);
    koledar.execute();
    setWindowTitle(QString());
    if (koledar.recordCount() > 0)
        setWindowTitle(koledar.fieldText(QStringLiteral("KolDOd")) + QStringLiteral(": ") +
                       koledar.fieldText(QStringLiteral("KolKra")));
}

void TfmVnos::TVKoledarFocusedRecordChanged()
{
    setWindowTitle(dm.qryKoledar.fieldText(QStringLiteral("KolDOd")) + QStringLiteral(": ") +
                   dm.qryKoledar.fieldText(QStringLiteral("KolKra")));
}

// --- The archer ---------------------------------------------------------------------------

QString TfmVnos::LookupMemberName(const QString& club, const QString& member)
{
    auto& clani = dm.qryClani;
    clani.close();
    clani.setParamText(QStringLiteral("KLUB"), club);
    clani.setParamText(QStringLiteral("CLAN"), member);
    clani.execute();
    return clani.recordCount() == 1 ? clani.fieldText(QStringLiteral("PriimekIme")) : QString();
}

QString TfmVnos::LookupClubName(const QString& club)
{
    auto& klubi = dm.qryKlubi;
    klubi.close();
    klubi.setParamText(QStringLiteral("KLUB"), club);
    klubi.execute();
    return klubi.recordCount() == 1 ? klubi.fieldText(QStringLiteral("KluNaz")) : QString();
}

void TfmVnos::meKluClaPropertiesValidate()
{
    const QString club = meKluCla->text().left(3);
    const QString member = meKluCla->text().mid(3, 5);
    // A lookup that fails leaves its label empty, never the previous archer's text.
    try {
        lblDBPriimekIme->setText(LookupMemberName(club, member));
    } catch (...) {
        lblDBPriimekIme->clear();
        throw;
    }
    if (lblDBPriimekIme->text().isEmpty()) {
        meKluCla->setFocus();
        return;
    }
    try {
        lblDBKlub->setText(LookupClubName(club));
    } catch (...) {
        lblDBKlub->clear();
        throw;
    }
    if (lblDBKlub->text().isEmpty()) {
        meKluCla->setFocus();
        return;
    }
    RefreshUnconfirmedResults();
}

void TfmVnos::applySexFilter()
{
    const QString sex = dm.qryClani.isOpen() ? dm.qryClani.fieldText(QStringLiteral("ClaSpo")) : QString();
    dm.tblKat.setFilter(QStringLiteral("KatSpo=") + quoted(sex));
}

void TfmVnos::lcbKategorijaEnter()
{
    applySexFilter();
}

// --- Unconfirmed results --------------------------------------------------------------------

void TfmVnos::RefreshUnconfirmedResults()
{
    // A correction still pending is posted before the list is read again; a refusal is shown
    // and the list read all the same.
    if (dm.qrySelWebData.isEditing() && !widgets::guarded(reporter, [this] { dm.qrySelWebData.post(); }))
        dm.qrySelWebData.cancel();
    gbVnosi->setTitle(QStringLiteral("Nepotrjeni rezultati v letu ") + seLeto->yearText() + QStringLiteral(" za ") +
                      lblDBPriimekIme->text() + QStringLiteral(" v disciplini ") + lcbDisciplina->shownText());
    auto& q = dm.qrySelWebData;
    q.setParamText(QStringLiteral("Let"), seLeto->yearText());
    q.setParamText(QStringLiteral("Dis"), dm.qryPanoge.fieldText(QStringLiteral("LpaSif")));
    q.setParamText(QStringLiteral("Klu"), meKluCla->text().left(3));
    q.setParamText(QStringLiteral("Cla"), meKluCla->text().mid(3, 5));
    q.close();
    q.execute();
}

// --- Save and status ------------------------------------------------------------------------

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
    if (score < 1 || score > 2160) {
        meRezultat->setFocus();
        return QStringLiteral("Napačen rezultat");
    }
    return {};
}

void TfmVnos::showStatus(const QString& message)
{
    sbPanel->setText(message);
    QApplication::beep();
    // A second message within the period is cleared when the first period ends.
    if (!tmrVnos->isActive())
        tmrVnos->start();
}

void TfmVnos::btnZapisiClick()
{
    const QString message = ValidateEntry();
    if (!message.isEmpty()) {
        showStatus(message);
        return;
    }
    const QString card = meKluCla->text();
    auto& q = dm.qryAppWebData;
    q.setParamText(QStringLiteral("LET"), seLeto->yearText());
    q.setParamText(QStringLiteral("DIS"), dm.qryPanoge.fieldText(QStringLiteral("LpaSif")));
    q.setParamText(QStringLiteral("KLU"), card.left(3));
    q.setParamText(QStringLiteral("CLA"), card.mid(3, 5));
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
    q.execute();

    // A failed write of the choices is shown and the save goes on: the report is stored, and
    // the list and the emptied boxes must say so.
    SaveCompetitorChoices();
    RefreshUnconfirmedResults();
    meRezultat->setValueText(QString());
    meUvrstitev->setValueText(QString());
}

void TfmVnos::tmrVnosTimer()
{
    sbPanel->clear();
    tmrVnos->stop();
}

void TfmVnos::btnInfoClick()
{
    if (fmVnosAbout)
        fmVnosAbout->showOver(this);
}
