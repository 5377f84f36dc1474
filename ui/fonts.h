#pragma once

#include <QFont>

// The windows' layout was drawn for Tahoma: use it where the system has it, else the
// platform's sans font.
inline QFont uiFont(int pixels, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
