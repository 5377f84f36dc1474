/*
 * Paints a fixed-size, frameless splash window by hand, without child widgets or layouts.
 */
#include "shell/sscVnos.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

TssVnos::TssVnos(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      logo(QStringLiteral(":/images/logo.png")),
      icon(QStringLiteral(":/images/icon.png"))
{
    setObjectName(QStringLiteral("ssVnos"));
    setFixedSize(256, 295);
    // Qt no longer clears the background before painting, so paintEvent must cover every pixel;
    // its white fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // No main window exists yet: centre on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TssVnos::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(QRect(0, 0, 256, 221), logo);
    p.fillRect(QRect(0, 239, width(), 1), QColor(0x80, 0x80, 0x80));
    p.drawPixmap(QRect(188, 8, 60, 57), icon);

    QFont font;
    // Carlito has Calibri's metrics, so the name takes the same room where Calibri is missing.
    font.setFamilies({QStringLiteral("Calibri"), QStringLiteral("Carlito")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(27);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    // The strip below the line is 256 by 55; the margins of 12 leave 232 by 31 for the 27-pixel
    // text.
    const QRect text = QRect(0, 240, width(), height() - 240).adjusted(12, 12, -12, -12);
    p.drawText(text, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, QStringLiteral("Tarmelo"));
}
