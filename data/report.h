#pragma once

// One archer's result at one competition, as the entry sends it to WebResults.

#include "data/cardcode.h"

#include <QDate>
#include <QString>

#include <optional>

struct Report {
    // The calendar's competition, in the year and discipline it was chosen under.
    struct Competition {
        QString year;
        QString discipline;
        QString type;
        QDate firstDay;
        QString place;
        QString name;
    };
    struct Category {
        QString sex;
        QString code;
        QString name;
        QString key() const { return sex + code; } // as WebResults holds it
    };
    struct BowStyle {
        QString code;
        QString name;
    };

    Competition competition;
    CardCode card{QString()};
    QString archerName; // as the lookups found them; empty: not found
    QString clubName;
    Category category;
    BowStyle bowStyle;
    std::optional<int> score; // none: nothing typed
    std::optional<int> placement;
    // The id of this report's save while its outcome is unknown: settled before the next save.
    QString requestId;
};
