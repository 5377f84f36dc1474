#include "ui/frmVnos.h"

#include "data/dtmVnos.h"
#include "platform/widgets/errorbox.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfmVnos::TfmVnos(TdmVnos& dm, widgets::ErrorReporter& reporter, QWidget* parent)
    : QMainWindow(parent), dm(dm), reporter(reporter), lblStanje(new QLabel), btnOsvezi(new QPushButton)
{
    setObjectName(QStringLiteral("fmVnos"));
    setWindowTitle(QStringLiteral("Tarmelo"));
    setWindowIcon(QIcon(QStringLiteral(":/images/app-icon.png")));

    lblStanje->setObjectName(QStringLiteral("lblStanje"));
    lblStanje->setAlignment(Qt::AlignCenter);
    lblStanje->setWordWrap(true);
    btnOsvezi->setObjectName(QStringLiteral("btnOsvezi"));
    btnOsvezi->setText(QStringLiteral("Osveži"));
    connect(btnOsvezi, &QPushButton::clicked, this, [this] { widgets::guarded(this->reporter, [this] { btnOsveziClick(); }); });

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(lblStanje, 1);
    layout->addWidget(btnOsvezi, 0, Qt::AlignRight);
    setCentralWidget(central);
    resize(520, 220);
    showState();
}

void TfmVnos::btnOsveziClick()
{
    dm.qryPanoge.close();
    dm.qryPanoge.execute();
    showState();
}

void TfmVnos::showState()
{
    QStringList disciplines;
    const auto& panoge = dm.qryPanoge;
    for (int r = 0; r < panoge.recordCount(); ++r)
        disciplines << panoge.value(r, panoge.fieldIndex(QStringLiteral("LpaNaz"))).toString();
    lblStanje->setText(QStringLiteral("Discipline: %1\nKategorije: %2, slogi: %3")
                           .arg(disciplines.isEmpty() ? QStringLiteral("–") : disciplines.join(QStringLiteral(", ")))
                           .arg(dm.tblKat.recordCount())
                           .arg(dm.tblSlg.recordCount()));
}
