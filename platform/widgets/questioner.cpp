/*
 * Asks through a modal box that blocks until it is answered; Esc or closing the box counts as
 * Cancel and gives false.
 */
#include "platform/widgets/questioner.h"

#include <QApplication>
#include <QMessageBox>

namespace widgets {

bool MessageBoxQuestioner::confirm(const QString& question)
{
    QMessageBox box(QMessageBox::Question, caption_, question, QMessageBox::Ok | QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

} // namespace widgets
