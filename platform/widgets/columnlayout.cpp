#include "platform/widgets/columnlayout.h"

#include "platform/widgets/datasetmodel.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <utility>
#include <vector>

namespace widgets {

namespace {

// Keeps the shown columns stretched to the view's width, in the proportions of their widths.
class StretchedColumns : public QObject {
public:
    StretchedColumns(QTableView* view, std::vector<std::pair<int, int>> columns, int reserved, QStringList fields)
        : QObject(view), view_(view), columns_(std::move(columns)), reserved_(reserved), fields_(std::move(fields))
    {
        view->viewport()->installEventFilter(this);
        fit();
    }
    void setColumns(std::vector<std::pair<int, int>> columns, QStringList fields)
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
        return false;
    }

private:
    void fit()
    {
        int total = 0;
        for (const auto& [column, width] : columns_)
            total += width;
        const int available = view_->viewport()->width() - reserved_;
        if (total <= 0 || available <= 0)
            return;
        int used = 0;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const auto& [column, width] = columns_[i];
            int w = i + 1 == columns_.size() ? available - used : width * available / total;
            // The date column keeps room for a whole date.
            if (i == 0)
                w = qMax(w, view_->fontMetrics().horizontalAdvance(QStringLiteral("00. 00. 0000")) + 12);
            view_->setColumnWidth(column, qMax(20, w));
            used += w;
        }
    }

    QTableView* view_;
    std::vector<std::pair<int, int>> columns_;
    int reserved_; // fixed columns after the stretched ones
    QStringList fields_;
};

StretchedColumns* stretchedColumnsOf(QTableView* view)
{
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
    for (int c = 0; c < model->columnCount(); ++c)
        view->setColumnHidden(c, true);
    std::vector<std::pair<int, int>> widths;
    for (const ColumnLook& col : columns) {
        const int c = model->fieldColumn(col.field);
        if (c < 0)
            continue;
        view->setColumnHidden(c, false);
        widths.emplace_back(c, col.width);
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
