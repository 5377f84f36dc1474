/*
 * Lays out a table's header for a chosen set of dataset fields and keeps it filled. showColumns
 * hides, captions and measures the columns, then hands them to a StretchedColumns object, which
 * refits them whenever the viewport is resized. That object is a child of the view and remembers
 * the field list, so a later call for the same view finds it there and can tell whether the fields
 * have changed.
 */
#include "platform/widgets/columnlayout.h"

#include "platform/widgets/datasetmodel.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <utility>
#include <vector>

namespace widgets {

namespace {

struct Column {
    int column; // the model's
    int width;
    int minimum;
};

// Keeps the shown columns stretched to the view's width, in the proportions of their widths.
class StretchedColumns : public QObject {
public:
    StretchedColumns(QTableView* view, std::vector<Column> columns, int reserved, QStringList fields)
        : QObject(view), view_(view), columns_(std::move(columns)), reserved_(reserved), fields_(std::move(fields))
    {
        view->viewport()->installEventFilter(this);
        // A border dragged narrower than the column's minimum stops there.
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
            // resizeSection brings this handler up again, but with a size no longer below the
            // minimum, so it ends there.
            for (size_t i = 0; i < columns_.size(); ++i)
                if (columns_[i].column == section && size < minimum(i))
                    view_->horizontalHeader()->resizeSection(section, minimum(i));
        });
        fit();
    }
    void setColumns(std::vector<Column> columns, QStringList fields)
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
        // The resize is only watched; the viewport must still get it.
        return false;
    }

private:
    int minimum(size_t i) const
    {
        // The date column keeps room for a whole date.
        const int date = i == 0 ? view_->fontMetrics().horizontalAdvance(QStringLiteral("00. 00. 0000")) + 12 : 0;
        // The largest demand wins: for a first column with a minimum of 50 and a date text 70
        // pixels wide it is 82.
        return qMax(qMax(20, columns_[i].minimum), date);
    }

    void fit()
    {
        int total = 0;
        for (const Column& c : columns_)
            total += c.width;
        const int available = view_->viewport()->width() - reserved_;
        // Guards the division below. A view with no room yet is fitted by a later resize.
        if (total <= 0 || available <= 0)
            return;
        int used = 0;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            // Shares are rounded down and the last column takes the remainder: widths 100 and 200
            // in 400 pixels give 133 and 267, if no minimum is larger.
            const int w = qMax(minimum(i), i + 1 == columns_.size() ? available - used : c.width * available / total);
            view_->setColumnWidth(c.column, w);
            used += w;
        }
    }

    QTableView* view_;
    std::vector<Column> columns_;
    int reserved_; // fixed columns after the stretched ones
    QStringList fields_;
};

StretchedColumns* stretchedColumnsOf(QTableView* view)
{
    // dynamic_cast, because qobject_cast needs the Q_OBJECT macro, which StretchedColumns does
    // without.
    for (QObject* child : view->children())
        if (auto* stretched = dynamic_cast<StretchedColumns*>(child))
            return stretched;
    return nullptr;
}

} // namespace

bool showColumns(QTableView* view, DatasetModel* model, const QList<ColumnLook>& columns, int reserved)
{
    QStringList fields;
    for (int c = 0; c < model->columnCount(); ++c)
        fields << model->dataset().field(c).name;
    StretchedColumns* stretched = stretchedColumnsOf(view);
    if (stretched && stretched->fields() == fields)
        return false;
    // Hidden first, so that a column without a look, or one left from the former fields, does not
    // stay in view.
    for (int c = 0; c < model->columnCount(); ++c)
        view->setColumnHidden(c, true);
    std::vector<Column> widths;
    for (const ColumnLook& col : columns) {
        const int c = model->fieldColumn(col.field);
        // A field the result lacks is skipped, and the columns that remain share the whole width.
        if (c < 0)
            continue;
        view->setColumnHidden(c, false);
        widths.push_back({c, col.width, col.minimum});
        model->setColumn(col.field, col.caption, col.alignment, col.hint);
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

} // namespace widgets
