/*
 * Shows the program's version history in a modal window with the icon, name and version beside it.
 * The constructor builds the controls once at fixed positions. The owner then calls showOver(),
 * which places the window the first time and blocks until it is closed. Closing merely hides the
 * window, so the same object, with its remembered position, serves the next call.
 */
#include "ui/frmVnosAbout.h"

#include "ui/fonts.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {

// The lines are joined with line breaks for the text box, newest version first. An empty QString
// gives the blank line between two versions.
const QStringList history = {
    QStringLiteral("Verzija 2.03 - 20. januar 2018"),
    QStringLiteral(" Prenos na nov strežnik"),
    QString(),
    QStringLiteral("Verzija 2.02 - 23. julij 2014"),
    QStringLiteral("  Podatki o doseženem rezultatu: nekaj podatkov se ni pokazalo"),
    QString(),
    QStringLiteral("Verzija 2.01 - 15. april 2013"),
    QStringLiteral("  Popravljena omejitev pri vnosu rezultata ( 1 .. 1440 )"),
};

} // namespace

TfmVnosAbout::TfmVnosAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmVnosAbout"));
    setWindowTitle(QStringLiteral("O programu"));
    setModal(true);
    setFont(uiFont(16));
    // The controls are placed by hand, without a layout, so the size is fixed. The text takes 662
    // - 180 = 482 pixels on the left and the panel the 180 on the right; changing one number means
    // changing the others.
    setFixedSize(662, 420);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* memoHistory = new QPlainTextEdit(this);
    memoHistory->setObjectName(QStringLiteral("memoHistory"));
    memoHistory->setPlainText(history.join(u'\n'));
    memoHistory->setReadOnly(true);
    // Being disabled as well, the box takes no focus, which leaves the close button as the control
    // that can have it.
    memoHistory->setEnabled(false);
    memoHistory->setFrameShape(QFrame::Box);
    memoHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoHistory->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memoHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Disabled, yet black on white, not greyed out.
    memoHistory->setStyleSheet(QStringLiteral("QPlainTextEdit, QPlainTextEdit:disabled { background: white;"
                                              " color: black; border: 1px solid #a0a0a0; }"));
    memoHistory->setGeometry(0, 0, 662 - 180, 420);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlDesno"));
    panel->setGeometry(662 - 180, 0, 180, 420);
    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("imgIkona"));
    picture->setPixmap(QPixmap(QStringLiteral(":/images/icon-large.png")));
    // A margin of 2 on both sides of the 176 pixels fills the panel's width of 180. The labels
    // below follow by hand: 186 + 32 = 218 for the header, the version from 222, the date from
    // 246.
    picture->setGeometry(2, 0, 176, 182);
    auto* header = new QLabel(QStringLiteral("Tarmelo"), panel);
    header->setObjectName(QStringLiteral("hdrNaziv"));
    header->setFont(uiFont(16, true));
    header->setAlignment(Qt::AlignCenter);
    header->setStyleSheet(QStringLiteral("font-weight: bold; background: #e6f0e6; color: #2f6b2f; border-top: 1px solid #9bbf9b;"
                                         " border-bottom: 1px solid #9bbf9b;"));
    header->setGeometry(0, 186, 180, 32);
    auto* version = new QLabel(QStringLiteral("Verzija 2.02"), panel);
    version->setObjectName(QStringLiteral("lblVerzija"));
    version->setAlignment(Qt::AlignCenter);
    version->setGeometry(0, 222, 180, 24);
    auto* date = new QLabel(QStringLiteral("23. julij 2014"), panel);
    date->setObjectName(QStringLiteral("lblDatum"));
    date->setAlignment(Qt::AlignCenter);
    date->setGeometry(0, 246, 180, 24);
    auto* btnPregClose = new QPushButton(QIcon(QStringLiteral(":/images/close.png")), QStringLiteral("Zapri"), panel);
    btnPregClose->setObjectName(QStringLiteral("btnPregClose"));
    btnPregClose->setGeometry(44, 344, 91, 32);
    connect(btnPregClose, &QPushButton::clicked, this, [this] { btnPregCloseClick(); });
}

void TfmVnosAbout::btnPregCloseClick()
{
    // Ends the modal state and hides the window; it is kept for the next time.
    reject();
}

void TfmVnosAbout::showOver(QWidget* mainWindow)
{
    // Without a main window nothing is placed, and the next call tries again. For a main window of
    // 792 x 591 at 564,244 the centre is 959,539; less half of 662 x 420 the window goes to
    // 628,329, its own frame aside.
    if (!placed && mainWindow) {
        const QRect frame = mainWindow->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
        placed = true;
    }
    exec();
}
