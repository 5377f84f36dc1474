#pragma once

#include <QAbstractSpinBox>

#include <functional>

namespace widgets {

class ErrorReporter;

// A spin box for a year: digits only, steps of 1 (10 with Page Up/Down). Its change handling
// runs on every change of the shown text: each keystroke, each step and each text the program
// sets. A number outside the range stays as typed until the focus moves to another control,
// which then sets the nearer bound.
class YearSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit YearSpinBox(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    void setReporter(ErrorReporter* reporter) { reporter_ = reporter; }
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

    QString yearText() const;
    // The program sets the text: when it is a number and differs from the shown one, the change
    // handling runs once, inside the caller.
    void setYearText(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showText(const QString& text);
    void userChanged();

    int minimum_ = 2000;
    int maximum_ = 2100;
    ErrorReporter* reporter_ = nullptr;
    std::function<void()> onChange_;
};

} // namespace widgets
