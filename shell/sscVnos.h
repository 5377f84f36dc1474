#pragma once

#include <QPixmap>
#include <QWidget>

// The splash screen shown while the program starts: logo, icon and the program's name.
class TssVnos : public QWidget {
    Q_OBJECT
public:
    explicit TssVnos(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap logo;
    QPixmap icon;
};
