#include "platform/persist/inifile.h"

#include "platform/persist/filekind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringDecoder>

#include <utility>

namespace persist {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), message_(message)
{
}

QString Error::message() const
{
    return message_;
}

namespace {

// The classic profile functions read a value into a 2048-character buffer; no reader of these files sees more.
constexpr qsizetype MaxValueLength = 2047;

// A new file gets the format's native line end; an existing file keeps its own.
const char* const NewFileLineEnd = "\r\n";

constexpr QByteArrayView Bom = "\xEF\xBB\xBF";

// Offsets into the file's bytes. The parsing works on bytes so that a write can splice the one
// changed line into an otherwise untouched copy; ASCII blanks never occur inside UTF-8 sequences.
struct Line {
    qsizetype begin;
    qsizetype end; // before "\n" or "\r\n"
    qsizetype next; // after the line end; == end on a last line without one
};

QList<Line> splitLines(const QByteArray& text)
{
    QList<Line> lines;
    qsizetype pos = text.startsWith(Bom) ? Bom.size() : 0;
    while (pos < text.size()) {
        const qsizetype nl = text.indexOf('\n', pos);
        if (nl < 0) {
            lines.append({pos, text.size(), text.size()});
            break;
        }
        const qsizetype end = (nl > pos && text.at(nl - 1) == '\r') ? nl - 1 : nl;
        lines.append({pos, end, nl + 1});
        pos = nl + 1;
    }
    return lines;
}

// QString::fromUtf8 drops a leading U+FEFF as a byte order mark; inside a line it is a character
// of the name or value (only the file's first bytes can be a byte order mark).
QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
    Kind kind = Kind::Other;
    QString name; // of a section or key
    qsizetype valueBegin = 0; // of a key: the value without its surrounding blanks
    qsizetype valueEnd = 0;
};

ParsedLine parse(const QByteArray& text, const Line& line)
{
    qsizetype b = line.begin, e = line.end;
    while (b < e && isBlank(text.at(b)))
        ++b;
    while (e > b && isBlank(text.at(e - 1)))
        --e;
    const QByteArrayView content = QByteArrayView(text).sliced(b, e - b); // searches stay within the line
    const auto trimmedName = [&](qsizetype from, qsizetype to) {
        return fromUtf8(content.sliced(from, to - from)).trimmed();
    };

    ParsedLine p;
    if (b == e) {
        p.kind = Kind::Blank;
    } else if (text.at(b) == ';') {
        p.kind = Kind::Comment;
    } else if (text.at(b) == '[') {
        // A header without its ']' still starts a section, so its keys never join the one above.
        const qsizetype close = content.lastIndexOf(']');
        p.kind = Kind::Section;
        p.name = trimmedName(1, close > 0 ? close : content.size());
    } else if (const qsizetype eq = content.indexOf('='); eq >= 0) {
        p.name = trimmedName(0, eq);
        if (!p.name.isEmpty()) {
            p.kind = Kind::Key;
            p.valueBegin = b + eq + 1;
            while (p.valueBegin < e && isBlank(text.at(p.valueBegin)))
                ++p.valueBegin;
            p.valueEnd = e;
        }
    }
    return p;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key is, or where it would go. Only the first section of that name counts, as in
// the classic profile functions.
struct Found {
    qsizetype section = -1; // line of the header
    qsizetype key = -1; // line of the first matching key
    qsizetype lastEntry = -1; // last line of the section that is neither blank nor a comment
    ParsedLine keyLine;
};

Found find(const QByteArray& text, const QList<Line>& lines, const QString& section, const QString& key)
{
    Found f;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        ParsedLine p = parse(text, lines.at(i));
        if (p.kind == Kind::Section) {
            if (f.section >= 0)
                break;
            if (sameName(p.name, section))
                f.section = f.lastEntry = i;
        } else if (f.section >= 0 && p.kind != Kind::Blank && p.kind != Kind::Comment) {
            if (p.kind == Kind::Key && sameName(p.name, key)) {
                f.key = i;
                f.keyLine = std::move(p);
                break;
            }
            f.lastEntry = i;
        }
    }
    return f;
}

// The file's bytes, or at most limit + 1 of them (limit < 0: all).
QByteArray readBounded(QFile& file, qint64 limit)
{
    return limit < 0 ? file.readAll() : file.read(limit + 1);
}

bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path))
{
}

QString IniFile::path() const
{
    return path_;
}

void IniFile::setCreateMissingFolders(bool on)
{
    createMissingFolders_ = on;
}

void IniFile::setMaxFileSize(qint64 bytes)
{
    maxFileSize_ = bytes;
}

bool IniFile::isTooLarge() const
{
    return maxFileSize_ >= 0 && !isThereButNoFile(path_) && QFileInfo(path_).size() > maxFileSize_;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    QFile file(path_);
    if (isThereButNoFile(path_) || !file.open(QIODevice::ReadOnly))
        return defaultValue;
    const QByteArray text = readBounded(file, maxFileSize_);
    file.close();
    if (maxFileSize_ >= 0 && text.size() > maxFileSize_)
        return defaultValue;

    const Found f = find(text, splitLines(text), section.trimmed(), key.trimmed());
    if (f.key < 0)
        return defaultValue;

    QByteArrayView value = QByteArrayView(text).sliced(f.keyLine.valueBegin, f.keyLine.valueEnd - f.keyLine.valueBegin);
    // A NUL ends the value, as in the classic functions' C strings; past it nothing may reach a
    // control or the server (libpq would cut a parameter there unseen).
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value = value.first(nul);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    QString result = fromUtf8(value);
    if (result.size() > MaxValueLength) {
        // Never leave half of a surrogate pair at the cut.
        const bool splitsPair = result.at(MaxValueLength - 1).isHighSurrogate();
        result.truncate(splitsPair ? MaxValueLength - 1 : MaxValueLength);
    }
    return result;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString absolute = QFileInfo(path_).absoluteFilePath();
    const auto fail = [&] { throw Error(QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(absolute)); };

    // Names and values that would read back as something else, or break the file's lines, are refused.
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (sectionName.isEmpty() || hasLineBreak(sectionName) || keyName.isEmpty() || hasLineBreak(keyName)
        || keyName.contains(QLatin1Char('=')) || keyName.startsWith(QLatin1Char(';'))
        || keyName.startsWith(QLatin1Char('[')) || hasLineBreak(value))
        fail();

    if (createMissingFolders_ && !QDir().mkpath(QFileInfo(absolute).absolutePath()))
        fail();

    const FileKind kind = fileKind(absolute);
    if (kind == FileKind::Other)
        fail();

    QByteArray text;
    if (kind == FileKind::OwnFile) {
        QFile old(absolute);
        if (!old.open(QIODevice::ReadOnly))
            fail();
        text = readBounded(old, maxFileSize_);
        if (old.error() != QFileDevice::NoError)
            fail();
        // Damaged: replaced by a file of this key alone.
        if (maxFileSize_ >= 0 && text.size() > maxFileSize_)
            text.clear();
    }

    QByteArray lineEnd = NewFileLineEnd;
    if (const qsizetype nl = text.indexOf('\n'); nl >= 0)
        lineEnd = (nl > 0 && text.at(nl - 1) == '\r') ? "\r\n" : "\n";

    const QList<Line> lines = splitLines(text);
    const Found f = find(text, lines, sectionName, keyName);
    const QByteArray entry = keyName.toUtf8() + '=' + value.toUtf8();
    // The window writes its choices after every change, most of them the same again: a write
    // that would leave the file as it is costs a synced rewrite and is skipped.
    if (f.key >= 0 && QByteArrayView(text).sliced(f.keyLine.valueBegin, lines.at(f.key).end - f.keyLine.valueBegin) ==
                          value.toUtf8())
        return;
    if (f.key >= 0) {
        // Keep the line's indentation, the key's spelling and the blanks around '='.
        const Line& line = lines.at(f.key);
        text.replace(f.keyLine.valueBegin, line.end - f.keyLine.valueBegin, value.toUtf8());
    } else if (f.section >= 0) {
        // After the section's last entry, so blank lines and a comment leading into the next
        // section stay where they are.
        const Line& after = lines.at(f.lastEntry);
        QByteArray insert = entry + lineEnd;
        if (after.next == after.end)
            insert.prepend(lineEnd);
        text.insert(after.next, insert);
    } else {
        if (!lines.isEmpty()) {
            if (lines.constLast().next == lines.constLast().end)
                text.append(lineEnd);
            if (parse(text, lines.constLast()).kind != Kind::Blank)
                text.append(lineEnd);
        }
        text.append('[' + sectionName.toUtf8() + ']' + lineEnd + entry + lineEnd);
    }

    // The new content goes to a file beside the old one and takes its name only when complete.
    if (!replaceFile(absolute, text))
        fail();
}

} // namespace persist
