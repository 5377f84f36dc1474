#include "shell/errorbox.h"

#include <QApplication>
#include <QMessageBox>

QString errorBoxText(const QString& message)
{
    // A message ending in a character above '.' gets a period; one ending in '.', ')', '!' ... does not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showErrorBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarmelo"), errorBoxText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
