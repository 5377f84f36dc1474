#include "ui/frmVnos.h"

#include <QLabel>

TfmVnos::TfmVnos(QWidget* parent)
    : QMainWindow(parent), lblStanje(new QLabel(this))
{
    setObjectName(QStringLiteral("fmVnos"));
    setWindowTitle(QStringLiteral("Tarmelo"));
    lblStanje->setObjectName(QStringLiteral("lblStanje"));
    lblStanje->setAlignment(Qt::AlignCenter);
    lblStanje->setMargin(24);
    setCentralWidget(lblStanje);
    resize(480, 160);
}

void TfmVnos::showConnected(const QString& host, int memberCount)
{
    lblStanje->setText(QStringLiteral("Povezava s strežnikom '%1' je vzpostavljena.\nČlanov v registru: %2")
                           .arg(host)
                           .arg(memberCount));
}

void TfmVnos::showNotConnected()
{
    lblStanje->setText(QStringLiteral("Povezava s strežnikom ni vzpostavljena."));
}
