#pragma once

#include "platform/db/dataset.h"

#include <QList>
#include <QString>

// One field of the archer's unconfirmed reports: as the data module declares it, as the list
// shows it, and how it is corrected in place.
struct UnconfirmedColumn {
    enum class Editor { None, Date, WholeNumber };

    db::FieldDef field;
    QString caption{}; // empty: read but not shown
    int width = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
    QString hint{};
    Editor editor = Editor::None;
    int minimum = 0;
    int maximum = 0;

    // Only the columns that can be corrected take the focus.
    bool takesFocus() const { return editor != Editor::None; }
};

// In the order of the statement's columns.
const QList<UnconfirmedColumn>& unconfirmedColumns();
