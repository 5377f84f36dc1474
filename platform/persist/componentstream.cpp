/*
 * Turns the text form of a component into a binary stream and applies such a stream to a QObject's
 * properties. componentTextToBinary() lets TextParser read the whole text into a Parsed, then
 * writes the signature TPF0, the class name, the object name and the properties. readComponent()
 * takes these in the same order through StreamReader, matches names against the target's
 * meta-object and assigns values only after the whole list has been read. The stream holds no line
 * numbers, so a caller wanting them in errors passes the result of componentPropertyLines() for
 * the same text to readComponent().
 */
#include "platform/persist/componentstream.h"

#include "platform/persist/codepage.h"

#include <QMetaProperty>
#include <QVariant>

#include <limits>

namespace persist {

ComponentError::ComponentError(const QString& message, int line)
    : std::runtime_error((QStringLiteral("line %1: ").arg(line) + message).toStdString()), message_(message), line_(line)
{
}

namespace {

// Value kinds of the stream.
enum : char {
    vaNull = 0,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaString = 6,
    vaLString = 12,
    vaWString = 18,
    vaUTF8String = 20,
};

struct Property {
    QString name;
    bool isText = false;
    QString text;
    qint64 number = 0;
    int line = 0;
};

struct Parsed {
    QString objectName;
    QString className;
    std::vector<Property> properties;
};

// Holds a reference to the text, which must outlive the parser. line_ advances only in
// skipBlanks(), so no other method may step over a line end by itself.
class TextParser {
public:
    explicit TextParser(const QString& text) : t_(text) {}

    Parsed parse()
    {
        Parsed out;
        skipBlanks();
        if (!word(u"object"))
            fail(QStringLiteral("the text must begin with the word object"));
        skipBlanks();
        const QString first = identifier(QStringLiteral("a class name"));
        skipBlanks();
        // In "object Box: TBox" the first name is the object's; in "object TBox" it is the class
        // and the object name stays empty.
        if (peek() == u':') {
            ++pos_;
            skipBlanks();
            out.objectName = first;
            out.className = identifier(QStringLiteral("a class name after ':'"));
        } else {
            out.className = first;
        }
        for (;;) {
            skipBlanks();
            if (atEnd())
                fail(QStringLiteral("the word end is missing"));
            const int line = line_;
            const QString name = identifier(QStringLiteral("a property name or end"));
            // The word end is read as a name first, so no property can be called end.
            if (name.compare(u"end", Qt::CaseInsensitive) == 0)
                return out; // anything after it is ignored
            skipBlanks();
            if (peek() != u'=')
                fail(QStringLiteral("'=' expected after %1").arg(name));
            ++pos_;
            skipBlanks();
            Property p = value();
            p.name = name;
            p.line = line;
            out.properties.push_back(p);
        }
    }

private:
    [[noreturn]] void fail(const QString& what) const { throw ComponentError(what, line_); }
    bool atEnd() const { return pos_ >= t_.size(); }
    // At the end this gives a NUL, so callers can compare with the character they expect without
    // testing atEnd() first.
    QChar peek() const { return atEnd() ? QChar() : t_[pos_]; }
    // Names are ASCII only, so writeShortString() stores them in one byte per character without
    // loss.
    static bool identStart(QChar c) { return (c.unicode() < 128 && c.isLetter()) || c == u'_'; }
    static bool identPart(QChar c) { return identStart(c) || (c.unicode() < 128 && c.isDigit()); }

    void skipBlanks()
    {
        while (!atEnd() && (t_[pos_].isSpace() || t_[pos_] == QChar(0))) {
            if (t_[pos_] == u'\n')
                ++line_;
            ++pos_;
        }
    }

    bool word(QStringView w)
    {
        const qsizetype end = pos_ + w.size();
        if (end > t_.size() || QStringView(t_).mid(pos_, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        if (end < t_.size() && identPart(t_[end]))
            return false;
        pos_ = end;
        return true;
    }

    QString identifier(const QString& expected)
    {
        if (!identStart(peek()))
            fail(expected + QStringLiteral(" expected"));
        const qsizetype start = pos_;
        while (!atEnd() && identPart(t_[pos_]))
            ++pos_;
        // The stream gives a name one length byte; a longer one would be read as something else.
        if (pos_ - start > 255)
            fail(QStringLiteral("a name may have at most 255 characters"));
        return t_.mid(start, pos_ - start);
    }

    Property value()
    {
        Property p;
        const QChar c = peek();
        if (c == u'\'' || c == u'#') {
            p.isText = true;
            p.text = joinedText();
            return p;
        }
        if (c == u'-' || c == u'$' || (c.unicode() < 128 && c.isDigit())) {
            p.number = integer();
            return p;
        }
        fail(QStringLiteral("a text or a whole number expected"));
    }

    // Parts without blanks between them; such texts may be joined with '+'.
    QString joinedText()
    {
        QString out = partsWithoutBlanks();
        for (;;) {
            // The blanks skipped in search of '+' are given back if there is none. line_ must go
            // back with pos_, or parse() would count those line ends twice.
            const qsizetype save = pos_;
            const int saveLine = line_;
            skipBlanks();
            if (peek() != u'+') {
                pos_ = save;
                line_ = saveLine;
                return out;
            }
            ++pos_;
            skipBlanks();
            if (peek() != u'\'' && peek() != u'#')
                fail(QStringLiteral("a text expected after '+'"));
            out += partsWithoutBlanks();
        }
    }

    QString partsWithoutBlanks()
    {
        QString out;
        // Codes of one byte above 127 are characters of the ANSI code page; a run of them is
        // converted at once, so that a double-byte character written as two codes stays one.
        QByteArray ansi;
        const auto flushAnsi = [&] {
            out += fromAnsiCodePage(ansi);
            ansi.clear();
        };
        while (peek() == u'\'' || peek() == u'#') {
            if (peek() == u'\'') {
                // Pending codes must be converted before the quoted text is added, or they would
                // land after it.
                flushAnsi();
                ++pos_;
                for (;;) {
                    // A NUL ends a quoted text as a line end does, as in the classic reader.
                    if (atEnd() || peek() == u'\n' || peek() == u'\r' || peek() == u'\0')
                        fail(QStringLiteral("a quoted text must end on its line"));
                    if (peek() == u'\'') {
                        if (pos_ + 1 < t_.size() && t_[pos_ + 1] == u'\'') {
                            out += u'\'';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    out += t_[pos_++];
                }
            } else {
                ++pos_;
                const qsizetype start = pos_;
                while (!atEnd() && t_[pos_].unicode() < 128 && t_[pos_].isDigit())
                    ++pos_;
                bool ok = false;
                const uint code = t_.mid(start, pos_ - start).toUInt(&ok);
                // Surrogate codes and numbers beyond Unicode are refused, and so is '#' without
                // digits, since an empty text does not convert.
                if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    fail(QStringLiteral("'#' must be followed by a character code"));
                // A code above 127 starts a run; a lower one joins only a run already begun,
                // because the second byte of a double-byte character can be ASCII. So #130#65 is
                // converted as two bytes together, while #65 alone is simply A.
                if (code <= 0xFF && (code > 0x7F || !ansi.isEmpty())) {
                    ansi.append(char(code));
                    continue;
                }
                flushAnsi();
                const char32_t c32 = code;
                out += QString::fromUcs4(&c32, 1);
            }
        }
        flushAnsi();
        return out;
    }

    qint64 integer()
    {
        bool ok = false;
        qint64 v = 0;
        if (peek() == u'$') {
            ++pos_;
            const qsizetype start = pos_;
            while (!atEnd() && t_[pos_].unicode() < 128 && isxdigit(t_[pos_].toLatin1()))
                ++pos_;
            const quint64 u = t_.mid(start, pos_ - start).toULongLong(&ok, 16);
            // The same signed range as decimal: $80000000 is not read as a negative number.
            if (ok && u <= quint64(std::numeric_limits<qint32>::max()))
                v = qint64(u);
            else
                ok = false;
        } else {
            const qsizetype start = pos_;
            if (peek() == u'-')
                ++pos_;
            while (!atEnd() && t_[pos_].unicode() < 128 && t_[pos_].isDigit())
                ++pos_;
            v = t_.mid(start, pos_ - start).toLongLong(&ok);
            ok = ok && v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
        }
        // A letter, digit or underscore right after the number makes it invalid, so 12ab is
        // refused instead of being read as 12 followed by a property ab. A '$' or '-' without
        // digits fails too.
        if (!ok || (!atEnd() && identPart(peek())))
            fail(QStringLiteral("a whole number within the 32-bit range expected"));
        return v;
    }

    const QString& t_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// The length must fit one byte: identifier() limits names to 255 characters and writeValue() uses
// this form only up to that size. An empty text is a single zero byte.
void writeShortString(QByteArray& out, const QString& s)
{
    const QByteArray bytes = s.toLatin1();
    out.append(char(bytes.size()));
    out.append(bytes);
}

// Lowest byte first, negative numbers in two's complement: -2 in two bytes is FE FF.
void writeInt(QByteArray& out, qint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

void writeValue(QByteArray& out, const Property& p)
{
    if (!p.isText) {
        // Takes the smallest signed size that holds the number: 127 needs one byte, 200 needs two
        // and 40000 four.
        if (p.number >= -128 && p.number <= 127) {
            out.append(vaInt8);
            writeInt(out, p.number, 1);
        } else if (p.number >= -32768 && p.number <= 32767) {
            out.append(vaInt16);
            writeInt(out, p.number, 2);
        } else {
            out.append(vaInt32);
            writeInt(out, p.number, 4);
        }
        return;
    }
    // The flag is true for ASCII only, which is narrower than its name. ASCII longer than 255
    // characters goes as UTF-16 too, because a one-byte length cannot hold its size.
    bool latin1 = true;
    for (const QChar c : p.text)
        latin1 = latin1 && c.unicode() < 128;
    if (latin1 && p.text.size() <= 255) {
        out.append(vaString);
        writeShortString(out, p.text);
    } else {
        // Anything beyond ASCII goes as UTF-16, as wide strings are streamed.
        out.append(vaWString);
        // The length counts UTF-16 units, not bytes; readComponent() reads two bytes for each.
        writeInt(out, p.text.size(), 4);
        for (const QChar c : p.text)
            writeInt(out, c.unicode(), 2);
    }
}

// Every read is checked against the end of the data, so a stream cut short throws instead of being
// read past its end. The data is held by reference and must outlive the reader.
class StreamReader {
public:
    explicit StreamReader(const QByteArray& data) : d_(data) {}

    quint8 byte()
    {
        if (pos_ >= d_.size())
            throw ComponentError(QStringLiteral("the stream ends too early"), 0);
        return quint8(d_[pos_++]);
    }
    qint64 integer(int bytes)
    {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= quint64(byte()) << (8 * i);
        const int shift = 64 - 8 * bytes;
        // A single byte FE is moved to the top and back, the sign bit filling in, which gives -2.
        // The byte count must be 1 to 8, as 0 would shift by all 64 bits.
        return qint64(v << shift) >> shift; // sign-extend
    }
    QByteArray bytes(qint64 n)
    {
        if (n < 0 || pos_ + n > d_.size())
            throw ComponentError(QStringLiteral("the stream ends too early"), 0);
        const QByteArray out = d_.mid(pos_, n);
        pos_ += n;
        return out;
    }
    QString shortString() { return QString::fromLatin1(bytes(byte())); }

private:
    const QByteArray& d_;
    qsizetype pos_ = 0;
};

} // namespace

QByteArray componentTextToBinary(const QString& text)
{
    const Parsed parsed = TextParser(text).parse();
    QByteArray out("TPF0");
    writeShortString(out, parsed.className);
    writeShortString(out, parsed.objectName);
    for (const Property& p : parsed.properties) {
        writeShortString(out, p.name);
        writeValue(out, p);
    }
    out.append(vaNull); // end of the properties
    out.append(vaNull); // end of the (empty) list of children
    return out;
}

// One entry per property in text order, so an entry's index is that of the property in the stream
// made from the same text.
std::vector<int> componentPropertyLines(const QString& text)
{
    std::vector<int> lines;
    for (const Property& p : TextParser(text).parse().properties)
        lines.push_back(p.line);
    return lines;
}

void readComponent(const QByteArray& stream, QObject& target, const std::vector<int>& propertyLines)
{
    StreamReader in(stream);
    if (in.bytes(4) != "TPF0")
        throw ComponentError(QStringLiteral("not a component stream"), 0);
    in.shortString(); // the class name is not compared
    const QString objectName = in.shortString();

    // Read everything first, so that an error assigns nothing.
    std::vector<std::pair<QMetaProperty, QVariant>> assignments;
    const QMetaObject* meta = target.metaObject();
    for (int index = 0;; ++index) {
        const int line = size_t(index) < propertyLines.size() ? propertyLines[size_t(index)] : index + 1;
        const QString name = in.shortString();
        // The zero byte after the last property reads as an empty name; the list of children after
        // it is not read.
        if (name.isEmpty())
            break;
        QVariant value;
        switch (char(in.byte())) {
        case vaInt8:
            value = in.integer(1);
            break;
        case vaInt16:
            value = in.integer(2);
            break;
        case vaInt32:
            value = in.integer(4);
            break;
        case vaString:
            value = in.shortString();
            break;
        case vaLString:
            value = QString::fromLatin1(in.bytes(in.integer(4)));
            break;
        case vaUTF8String:
            value = QString::fromUtf8(in.bytes(in.integer(4)));
            break;
        case vaWString: {
            const qint64 n = in.integer(4);
            QString s;
            for (qint64 i = 0; i < n; ++i)
                s += QChar(char16_t(in.integer(2)));
            value = s;
            break;
        }
        default:
            throw ComponentError(QStringLiteral("%1 has a kind of value the settings do not use").arg(name), line);
        }
        int found = -1;
        // The search starts at propertyOffset(), so only properties declared by the target's own
        // class are found, not inherited ones such as objectName.
        for (int p = meta->propertyOffset(); p < meta->propertyCount() && found < 0; ++p)
            if (QString::fromLatin1(meta->property(p).name()).compare(name, Qt::CaseInsensitive) == 0)
                found = p;
        if (found < 0)
            throw ComponentError(QStringLiteral("there is no property %1").arg(name), line);
        const QMetaProperty property = meta->property(found);
        const bool wantsText = property.metaType().id() == QMetaType::QString;
        if (wantsText != (value.typeId() == QMetaType::QString))
            throw ComponentError(QStringLiteral("%1 takes %2").arg(QString::fromLatin1(property.name()),
                                                                   wantsText ? QStringLiteral("a text")
                                                                             : QStringLiteral("a whole number")),
                                 line);
        assignments.emplace_back(property, value);
    }
    target.setObjectName(objectName);
    // Values are written in stream order, so if a property occurs twice the later value is written
    // last.
    for (auto& [property, value] : assignments)
        property.write(&target, value);
}

} // namespace persist
