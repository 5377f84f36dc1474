#pragma once

#include <QDialog>

// The about window: the program's version history. Created once, hidden, and shown modally
// again and again.
class TfmVnosAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmVnosAbout(QWidget* parent = nullptr);

    // Shows the window modally; the first time centred over the main window, later where it was.
    void showOver(QWidget* mainWindow);
    void btnPregCloseClick();

private:
    bool placed = false;
};
