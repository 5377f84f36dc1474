// The ":name" scanner that rewrites statements for the server.
#include "fuzz/check.h"
#include "platform/db/sqlparameters.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const db::PositionalStatement out = db::toPositional(sql);

    // One number per name regardless of letter case; every name is a whole identifier that
    // the input held after a ':'.
    for (qsizetype i = 0; i < out.names.size(); ++i) {
        const QString& name = out.names.at(i);
        FUZZ_CHECK(!name.isEmpty() && (name.at(0).isLetter() || name.at(0) == u'_'));
        FUZZ_CHECK(sql.contains(u':' + name));
        FUZZ_CHECK(out.text.contains(u'$' + QString::number(i + 1)));
        for (qsizetype j = 0; j < i; ++j)
            FUZZ_CHECK(out.names.at(j).compare(name, Qt::CaseInsensitive) != 0);
    }
    // Without parameters the statement goes unchanged.
    if (out.names.isEmpty())
        FUZZ_CHECK(out.text == sql);
    return 0;
}
