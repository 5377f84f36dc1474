// The INI reader over a file holding the input, and a write into a copy of it that must read
// back and leave the other keys as they were.
#include "fuzz/check.h"
#include "platform/persist/inifile.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <cstdint>

namespace {

using Name = QPair<QString, QString>; // section, key

// Names the input itself uses (found roughly, the reader decides), and a few fixed ones.
QList<Name> namesToRead(const QByteArray& bytes)
{
    QList<Name> names = {{QStringLiteral("Connection"), QStringLiteral("Host")},
                         {QStringLiteral("connection"), QStringLiteral("PORT")},
                         {QStringLiteral("Settings"), QStringLiteral("User")},
                         {QString(), QStringLiteral("Host")}};
    QString section;
    for (const QByteArray& raw : bytes.split('\n').mid(0, 16)) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            section = line.mid(1, line.lastIndexOf(u']') > 0 ? line.lastIndexOf(u']') - 1 : -1);
        else if (const qsizetype eq = line.indexOf(u'='); eq > 0)
            names.append({section, line.left(eq)});
        if (names.size() >= 12)
            break;
    }
    return names;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("input.ini"));
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    FUZZ_CHECK(writeFile(original, bytes));
    FUZZ_CHECK(writeFile(copy, bytes));

    const QString missing = QStringLiteral("\x01missing");
    const QList<Name> names = namesToRead(bytes);
    QList<QString> before;
    persist::IniFile reader(original);
    for (const Name& n : names)
        before.append(reader.readString(n.first, n.second, missing));

    // Write to the first name the input uses (or a fixed one), then read every name back.
    const Name written = names.size() > 4 ? names.at(4) : names.at(0);
    const QString value = QStringLiteral("written value");
    persist::IniFile writer(copy);
    try {
        writer.writeString(written.first, written.second, value);
    } catch (const persist::Error&) {
        return 0;
    }
    FUZZ_CHECK(writer.readString(written.first, written.second, missing) == value);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const Name& n = names.at(i);
        const bool same = n.first.trimmed().compare(written.first.trimmed(), Qt::CaseInsensitive) == 0
            && n.second.trimmed().compare(written.second.trimmed(), Qt::CaseInsensitive) == 0;
        if (!same)
            FUZZ_CHECK(writer.readString(n.first, n.second, missing) == before.at(i));
    }
    return 0;
}
