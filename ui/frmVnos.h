#pragma once

#include <QMainWindow>

class QLabel;

// Provisional main window: shows that the program reached the results database.
class TfmVnos : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmVnos(QWidget* parent = nullptr);

    void showConnected(const QString& host, int memberCount);
    void showNotConnected();

private:
    QLabel* lblStanje;
};
