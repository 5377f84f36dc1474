#pragma once

#include "platform/widgets/errorbox.h"

#include <QStringList>

// Stands in for the error box: keeps what it would have shown.
class RecordingReporter : public widgets::ErrorReporter {
public:
    void showError(const QString& text) override { shown << text; }
    QStringList shown;
};
