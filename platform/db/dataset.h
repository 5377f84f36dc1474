#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <vector>

namespace db {

enum class FieldType { Text, Integer, Boolean, Date, Float };

// A field a dataset declares: its name, type, size and the server column it writes back to.
struct FieldDef {
    QString name;
    FieldType type = FieldType::Text;
    int size = 0;         // characters, for text
    bool hidden = false;  // carried for the layer's own use (a live result's key), not shown
    QString column{};     // the server's name of the column, for writing back
};

// What the rows and the current row of a query or table have in common.
class Dataset {
public:
    // ValuesChanged: the same rows, some values written in place.
    enum class Change { Opened, Closed, Scrolled, RowsChanged, ValuesChanged };
    using Listener = std::function<void(Change)>;

    explicit Dataset(QString name);
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    QString name() const { return name_; }
    // Fields known before the dataset is opened; they read as empty text while it is closed.
    void declareFields(QList<FieldDef> fields) { declared_ = std::move(fields); }

    bool isOpen() const { return open_; }
    int recordCount() const;  // the exact number of rows
    bool isEmpty() const { return recordCount() == 0; }

    void first();
    void next();
    bool eof() const { return eof_; }
    int currentRow() const { return current_; }  // -1 when there is none
    void setCurrentRow(int row);

    QString fieldText(const QString& field) const; // a date as the user's short date
    QDate fieldDate(const QString& field) const;
    QVariant fieldValue(const QString& field) const;

    // The shown fields (hidden ones left out) and the rows, for views.
    int fieldCount() const;
    FieldDef field(int index) const;
    int fieldIndex(const QString& name) const;  // -1 when there is none
    QVariant value(int row, int field) const;

    // In-place editing, for datasets that allow it: the value shows at once and is written
    // when the row is posted.
    virtual bool canEdit() const { return false; }
    virtual void editField(int row, const QString& field, const QVariant& value);

    // Listeners are plain calls: an error in one ends the operation that caused the change.
    int addListener(Listener listener);
    void removeListener(int id);

    static QString displayText(const QVariant& value, FieldType type);

protected:
    // A value being edited in the current row, not yet written.
    virtual bool pendingValue(int column, QVariant& value) const;
    void setResult(std::vector<FieldDef> fields, std::vector<std::vector<QVariant>> rows);
    void clearResult();
    void notify(Change change);
    // Which stored rows are shown, in order; all by default.
    void setVisibleRows(std::vector<int> rows);
    int storedRow(int row) const { return visible_[size_t(row)]; }
    int columnIndex(const QString& name) const;   // among all columns, hidden ones too
    bool hasDeclaredFields() const { return !declared_.isEmpty(); }
    bool isDeclared(const QString& name) const { return declared(name) != nullptr; }
    const std::vector<FieldDef>& columns() const { return fields_; }
    std::vector<std::vector<QVariant>>& storedRows() { return rows_; }
    const std::vector<std::vector<QVariant>>& storedRows() const { return rows_; }
    void removeStoredRow(int stored);

private:
    int shownColumn(int index) const;
    const FieldDef* declared(const QString& name) const;
    [[noreturn]] void fieldNotFound(const QString& field) const;

    QString name_;
    QList<FieldDef> declared_;
    bool open_ = false;
    std::vector<FieldDef> fields_;
    std::vector<std::vector<QVariant>> rows_;
    std::vector<int> visible_;
    int current_ = -1;
    bool eof_ = true;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
};

// The link between a dataset and what is bound to it.
class DataSource {
public:
    DataSource(QString name, Dataset& dataset);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    QString name() const { return name_; }
    Dataset& dataset() const { return dataset_; }
    // Runs when the dataset is opened, its current row moves or its rows change.
    void setOnDataChange(std::function<void()> handler) { onDataChange_ = std::move(handler); }

private:
    QString name_;
    Dataset& dataset_;
    int listener_;
    std::function<void()> onDataChange_;
};

} // namespace db
