/*
 * Turns named parameters into numbered ones in a single pass from left to right. At each position
 * the first characters decide whether a stretch is copied unchanged (quotes, comments, casts) or
 * is a parameter to be replaced. The output text and the list of names grow together, so a name's
 * place in the list is its number less one.
 */
#include "platform/db/sqlparameters.h"

namespace db {

namespace {

bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isNamePart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

} // namespace

PositionalStatement toPositional(const QString& sql)
{
    PositionalStatement out;
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;

    const auto copyUntil = [&](qsizetype end) {
        out.text += QStringView(sql).mid(i, end - i);
        i = end;
    };

    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text or identifier; a doubled quote stands for one.
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            copyUntil(j);
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype eol = sql.indexOf(u'\n', i);
            copyUntil(eol < 0 ? n : eol);
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            // An unclosed comment runs to the end of the text, as an unclosed quote does.
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            copyUntil(end < 0 ? n : end + 2);
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u':') {
            // Both colons are taken at once; otherwise the second one in "x::date" would begin a
            // parameter named date.
            copyUntil(i + 2);
        } else if (c == u':' && i + 1 < n && isNameStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && isNamePart(sql[j]))
                ++j;
            const QString name = sql.mid(i + 1, j - i - 1);
            qsizetype index = -1;
            // With ":a = :A or :b" the names become a, b and the text "$1 = $1 or $2".
            for (qsizetype k = 0; k < out.names.size() && index < 0; ++k)
                if (out.names[k].compare(name, Qt::CaseInsensitive) == 0)
                    index = k;
            if (index < 0) {
                out.names.append(name);
                index = out.names.size() - 1;
            }
            out.text += u'$' + QString::number(index + 1);
            i = j;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

} // namespace db
