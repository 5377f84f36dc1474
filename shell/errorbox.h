#pragma once

#include <QString>

class QWidget;

// The application's standard error box: caption "Tarmelo", the error icon, one OK button.
QString errorBoxText(const QString& message);
void showErrorBox(const QString& message);
