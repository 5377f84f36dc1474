#pragma once

#include <QList>
#include <QString>
#include <Qt>

class QTableView;

namespace widgets {

class DatasetModel;

// How one of a dataset's fields is shown in a list: its heading, its share of the width (in
// pixels at the designed width), its alignment and the tooltip of its heading.
struct ColumnLook {
    QString field;
    QString caption;
    int width = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
    QString hint = {};
    int minimum = 0; // the narrowest it gets, also when the user drags its border
};

// Shows exactly the given fields, in the given order, stretched to the view's width in the
// proportions of their widths (the first keeps room for a whole date, however it is resized),
// none narrower than its minimum; `reserved` pixels stay
// for fixed columns after them. False when the columns were set up for the same fields
// already: a reset that keeps the fields (every close and reopen of a query) leaves the
// header's sections as they were, and setting them again would lay out the header twice.
bool showColumns(QTableView* view, DatasetModel* model, const QList<ColumnLook>& columns, int reserved = 0);

} // namespace widgets
