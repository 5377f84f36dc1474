#pragma once

#include <QString>

// The code on an archer's federation card: the club's three characters, then the member's five.
class CardCode {
public:
    static constexpr int clubLength = 3;
    static constexpr int memberLength = 5;
    static constexpr int length = clubLength + memberLength;

    explicit CardCode(QString text) : text_(std::move(text)) {}
    static CardCode join(const QString& club, const QString& member) { return CardCode(club + member); }

    // What the card-code box admits while typing: the club's code starts with 0 or 1.
    static QString mask() { return QStringLiteral("[0-1][0-9][0-9][0-9][0-9][0-9][0-9][0-9]"); }

    // Split by position: a partial code splits as far as it goes.
    QString club() const { return text_.left(clubLength); }
    QString member() const { return text_.mid(clubLength, memberLength); }
    const QString& text() const { return text_; }

private:
    QString text_;
};
