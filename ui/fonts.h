#pragma once

#include "platform/widgets/systemfonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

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

// Debian's metric-compatible Tahoma lies outside fontconfig's folders; Windows has its own.
// Its regular face only: its bold face draws no heavier than the regular one at the windows'
// sizes; Qt's own emboldening of the regular face does.
inline void loadTahoma()
{
    const QString standIn = widgets::tahomaStandInFile();
    if (standIn.isEmpty() || QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        return;
    QFontDatabase::addApplicationFont(standIn);
}
