#pragma once

#include <QMainWindow>

class QLabel;
class QPushButton;
class TdmVnos;
namespace widgets {
class ErrorReporter;
}

// Provisional main window: shows what the data module reads from the server.
class TfmVnos : public QMainWindow {
    Q_OBJECT
public:
    TfmVnos(TdmVnos& dm, widgets::ErrorReporter& reporter, QWidget* parent = nullptr);

    // Re-reads the disciplines and shows them with the categories and bow styles.
    void btnOsveziClick();

private:
    void showState();

    TdmVnos& dm;
    widgets::ErrorReporter& reporter;
    QLabel* lblStanje;
    QPushButton* btnOsvezi;
};
