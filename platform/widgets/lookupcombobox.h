#pragma once

#include <QComboBox>

#include <functional>

namespace db {
class Dataset;
}

namespace widgets {

class DatasetModel;
class ErrorReporter;

// A fixed list over a dataset showing one field. While the list is open the dataset's current
// row follows the highlighted entry; when it closes it stays on the chosen one. The change
// handling runs on every change of the shown text, never merely because the row moved. A new
// result or filter keeps the entry shown chosen (its row becomes current) while the list still
// holds it; otherwise the box shows the row that is current, so that it never shows nothing
// while its dataset has a current row. Only a dataset just opened shows nothing until the
// first choice.
class LookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit LookupComboBox(QWidget* parent = nullptr);
    ~LookupComboBox() override;

    void setDataset(db::Dataset& dataset, const QString& displayField);
    void setReporter(ErrorReporter* reporter) { reporter_ = reporter; }
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }
    void setOnEnter(std::function<void()> handler) { onEnter_ = std::move(handler); }

    QString shownText() const { return shown_; }
    // The program sets the text: unchanged, nothing; matching no entry (whole text, letter
    // case ignored), nothing; else the first matching row becomes current and the change
    // handling runs once, inside the caller.
    void setShownText(const QString& text);

    void showPopup() override;
    void hidePopup() override;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void userChose(int index);
    void restoreShown();

    db::Dataset* dataset_ = nullptr;
    DatasetModel* model_ = nullptr;
    ErrorReporter* reporter_ = nullptr;
    std::function<void()> onChange_;
    std::function<void()> onEnter_;
    QString shown_;
    bool awaitingChoice_ = true; // nothing chosen since the dataset was opened
    bool quiet_ = false;
};

} // namespace widgets
