// Table's filter parser and evaluation against one row, as Table would check it.
#include "fuzz/check.h"
#include "platform/db/error.h"
#include "platform/db/filter.h"

#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes that are not valid UTF-8 become replacement characters, so the parser gets a proper
    // QString from whatever the input holds.
    const QString filter = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto fieldText = [](const QString& field) -> QString {
        // The values cover a quote, a null string, and parentheses with non-ASCII letters.
        static const QList<QPair<QString, QString>> row = {{QStringLiteral("KatSpo"), QStringLiteral("M")},
                                                           {QStringLiteral("Leto"), QStringLiteral("2024")},
                                                           {QStringLiteral("Priimek"), QStringLiteral("O'Neill")},
                                                           {QStringLiteral("Ime"), QString()},
                                                           {QStringLiteral("Kraj"), QStringLiteral("Šmarje (pri Jelšah)")}};
        for (const auto& [name, value] : row)
            if (name.compare(field, Qt::CaseInsensitive) == 0)
                return value;
        // An unknown field raises the error type caught below, so it counts as a rejected filter,
        // not a finding.
        throw db::Error(db::Error::Statement, QStringLiteral("Field '%1' not found").arg(field));
    };
    // Only db::Error is an accepted outcome. Another exception leaves the function, and the replay
    // program reports it as a failure.
    try {
        const bool first = db::filterMatches(filter, fieldText);
        // Parsed once, the same filter gives the same answer.
        FUZZ_CHECK(db::filterMatches(filter, fieldText) == first);
    } catch (const db::Error&) {
    }
    return 0;
}
