#pragma once

// A dump in PostgreSQL's custom format (archive 1.14, pg_dump 15) whose table of contents a test
// edits, as someone who changed a backup file would: a text of one entry replaced, the data
// blocks' offsets moved along, the data itself as it was.
#include <QByteArray>
#include <QList>

#include <optional>

namespace customdump {

// One entry of the table of contents, with where its texts are.
struct Entry {
    int id = 0;
    QByteArray tag, desc, schema;
    qsizetype fieldAt[3] = {}; // where the length of defn, dropStmt and copyStmt starts
};

enum class Field { Definition, DropStatement, CopyStatement };

// A dump's bytes, parsed far enough to edit an entry's text in place.
class Dump {
public:
    explicit Dump(QByteArray bytes) : bytes_(std::move(bytes)) { parse(); }
    bool valid() const { return valid_; }
    QByteArray bytes() const { return bytes_; }

    std::optional<Entry> find(const QByteArray& desc, const QByteArray& tag) const
    {
        for (const Entry& e : entries_)
            if (e.desc == desc && (tag.isEmpty() || e.tag == tag))
                return e;
        return std::nullopt;
    }
    QByteArray text(const Entry& e, Field f)
    {
        at_ = e.fieldAt[int(f)];
        return str();
    }
    // Replaces a field of the entry with that id (a null text writes none).
    bool replace(int id, Field f, const QByteArray& text)
    {
        for (const Entry& e : entries_)
            if (e.id == id)
                return splice(e.fieldAt[int(f)], text);
        return false;
    }
    bool replaceTag(int id, const QByteArray& schema, const QByteArray& tag)
    {
        const qsizetype schemaAt = entryOf(id).schemaAt;
        return schemaAt > 0 && splice(schemaAt, schema) && splice(entryOf(id).tagAt, tag);
    }

private:
    struct Parsed : Entry {
        qsizetype tagAt = 0, schemaAt = 0;
    };
    Parsed entryOf(int id) const
    {
        for (const Parsed& e : entries_)
            if (e.id == id)
                return e;
        return {};
    }

    bool need(qsizetype n) const { return at_ + n <= bytes_.size(); }
    int byte()
    {
        if (!need(1)) {
            valid_ = false;
            return 0;
        }
        return quint8(bytes_[at_++]);
    }
    qint64 integer()
    {
        const bool negative = byte() != 0;
        qint64 value = 0;
        for (int i = 0; i < intSize_; ++i)
            value |= qint64(byte()) << (8 * i);
        return negative ? -value : value;
    }
    QByteArray str()
    {
        const qint64 n = integer();
        if (n < 0 || !need(n))
            return {};
        const QByteArray s = bytes_.mid(at_, n);
        at_ += n;
        return s;
    }
    QByteArray encoded(const QByteArray& text) const
    {
        QByteArray out;
        const qint64 n = text.isNull() ? 1 : text.size();
        out += char(text.isNull() ? 1 : 0);
        for (int i = 0; i < intSize_; ++i)
            out += char((n >> (8 * i)) & 0xff);
        return out + text;
    }

    void parse()
    {
        valid_ = bytes_.startsWith("PGDMP") && bytes_.size() > 11 && bytes_[5] == 1 && bytes_[6] == 14;
        if (!valid_)
            return;
        at_ = 8;
        intSize_ = byte();
        offSize_ = byte();
        byte(); // format
        for (int i = 0; i < 8; ++i)
            integer(); // compression, the time it was made
        for (int i = 0; i < 3; ++i)
            str();
        const qint64 count = integer();
        for (qint64 n = 0; n < count && valid_; ++n) {
            Parsed e;
            e.id = int(integer());
            integer();
            str();
            str();
            e.tagAt = at_;
            e.tag = str();
            e.desc = str();
            integer();
            for (qsizetype& field : e.fieldAt) {
                field = at_;
                str();
            }
            e.schemaAt = at_;
            e.schema = str();
            for (int i = 0; i < 4; ++i)
                str(); // tablespace, access method, owner, "with oids"
            // The dependencies, each a text; a null one ends the list.
            for (qint64 n = integer(); valid_ && n >= 0; n = integer())
                at_ += n;
            entries_.append(e);
            offsetAt_.append(at_);
            byte();
            at_ += offSize_;
        }
    }
    bool splice(qsizetype at, const QByteArray& text)
    {
        at_ = at;
        str();
        const qsizetype end = at_;
        const QByteArray with = encoded(text);
        const qsizetype delta = with.size() - (end - at);
        bytes_ = bytes_.left(at) + with + bytes_.mid(end);
        // The data blocks all follow the table of contents: each set offset moves by delta.
        for (qsizetype& o : offsetAt_) {
            if (o > at)
                o += delta;
            if (quint8(bytes_[o]) != 2)
                continue;
            qint64 offset = 0;
            for (int i = 0; i < offSize_; ++i)
                offset |= qint64(quint8(bytes_[o + 1 + i])) << (8 * i);
            offset += delta;
            for (int i = 0; i < offSize_; ++i)
                bytes_[o + 1 + i] = char((offset >> (8 * i)) & 0xff);
        }
        entries_.clear();
        offsetAt_.clear();
        parse();
        return valid_;
    }

    QByteArray bytes_;
    qsizetype at_ = 0;
    int intSize_ = 4, offSize_ = 8;
    bool valid_ = false;
    QList<Parsed> entries_;
    QList<qsizetype> offsetAt_;
};

} // namespace customdump
