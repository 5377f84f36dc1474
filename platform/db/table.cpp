/*
 * Reads a whole table into memory when opened, then filters and searches it there without asking
 * the server again. The filter text is parsed into a tree of comparisons, which is evaluated
 * against the display text of the stored rows. applyFilter() turns the outcome into a list of row
 * numbers, and findKey() looks only at the rows in that list. The table name must be set before
 * open(), while the filter and the filtering switch can be changed before or after it.
 */
#include "platform/db/table.h"

#include "platform/db/error.h"
#include "platform/db/filter.h"
#include "platform/db/values.h"

#include <QRegularExpression>

namespace db {

// A parsed filter: comparisons of a field with a text, joined by and/or.
class FilterExpression {
public:
    struct Node {
        enum Kind { Compare, And, Or } kind = Compare;
        QString field;
        QString value;
        // All operands of one and/or chain in one node, so that a long filter does not make a
        // deep tree (the walks below recurse).
        std::vector<std::unique_ptr<Node>> operands;
    };

    static std::unique_ptr<FilterExpression> parse(const QString& text)
    {
        auto expr = std::make_unique<FilterExpression>();
        expr->text_ = text;
        expr->root_ = expr->parseOr();
        expr->skipBlanks();
        // Text left over after a complete expression is an error: in "A='1' B='2'" parsing stops
        // at B.
        if (expr->pos_ != text.size())
            expr->fail();
        return expr;
    }

    template <typename FieldText>
    bool matches(const FieldText& fieldText) const
    {
        return eval(*root_, fieldText);
    }

    template <typename Visit>
    void forEachField(const Visit& visit) const
    {
        walk(*root_, visit);
    }

private:
    // Evaluation stops at the first operand that settles the chain, so fieldText may not be called
    // for every field named.
    template <typename FieldText>
    static bool eval(const Node& n, const FieldText& fieldText)
    {
        switch (n.kind) {
        case Node::And:
            for (const auto& operand : n.operands)
                if (!eval(*operand, fieldText))
                    return false;
            return true;
        case Node::Or:
            for (const auto& operand : n.operands)
                if (eval(*operand, fieldText))
                    return true;
            return false;
        case Node::Compare:
            break;
        }
        return fieldText(n.field) == n.value;
    }

    template <typename Visit>
    static void walk(const Node& n, const Visit& visit)
    {
        if (n.kind == Node::Compare)
            visit(n.field);
        else {
            for (const auto& operand : n.operands)
                walk(*operand, visit);
        }
    }

    [[noreturn]] void fail() const
    {
        throw Error(Error::Statement, QStringLiteral("Invalid filter: %1").arg(text_));
    }

    void skipBlanks()
    {
        while (pos_ < text_.size() && text_[pos_].isSpace())
            ++pos_;
    }

    // Matches a whole word only, so "or" is not found in "order". On failure the blanks stay
    // skipped but the word is not consumed.
    bool keyword(QStringView word)
    {
        skipBlanks();
        const qsizetype end = pos_ + word.size();
        if (end > text_.size() || QStringView(text_).mid(pos_, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        if (end < text_.size() && (text_[end].isLetterOrNumber() || text_[end] == u'_'))
            return false;
        pos_ = end;
        return true;
    }

    // An operand with no keyword after it is returned as it is, without a wrapping node. Since
    // parseOr() takes whole and-chains as its operands, "A='1' or B='2' and C='3'" becomes Or(A,
    // And(B, C)).
    std::unique_ptr<Node> chain(Node::Kind kind, QStringView word, std::unique_ptr<Node> (FilterExpression::*operand)())
    {
        auto first = (this->*operand)();
        if (!keyword(word))
            return first;
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->operands.push_back(std::move(first));
        do
            n->operands.push_back((this->*operand)());
        while (keyword(word));
        return n;
    }

    std::unique_ptr<Node> parseOr() { return chain(Node::Or, u"or", &FilterExpression::parseAnd); }
    std::unique_ptr<Node> parseAnd() { return chain(Node::And, u"and", &FilterExpression::parseTerm); }

    std::unique_ptr<Node> parseTerm()
    {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == u'(') {
            // The parser recurses per parenthesis: a nesting no filter needs would exhaust the stack.
            if (++depth_ > MaxNesting)
                fail();
            ++pos_;
            auto inner = parseOr();
            // Only parentheses still open count: groups that follow one another do not add up to
            // the limit.
            --depth_;
            skipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != u')')
                fail();
            ++pos_;
            return inner;
        }
        auto n = std::make_unique<Node>();
        const qsizetype start = pos_;
        while (pos_ < text_.size() && (text_[pos_].isLetterOrNumber() || text_[pos_] == u'_'))
            ++pos_;
        n->field = text_.mid(start, pos_ - start);
        skipBlanks();
        if (n->field.isEmpty() || pos_ >= text_.size() || text_[pos_] != u'=')
            fail();
        ++pos_;
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != u'\'')
            fail();
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size())
                fail();
            // A quote followed by another adds one quote and reading goes on, a single one ends
            // the value: 'it''s' is read as it's.
            if (text_[pos_] == u'\'') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
                    n->value += u'\'';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            n->value += text_[pos_++];
        }
        return n;
    }

    static constexpr int MaxNesting = 100;

    QString text_;
    qsizetype pos_ = 0;
    int depth_ = 0;
    std::unique_ptr<Node> root_;
};

bool filterMatches(const QString& filter, const std::function<QString(const QString& field)>& fieldText)
{
    const auto expression = FilterExpression::parse(filter);
    // Every field is asked for before the evaluation, because matches() can stop early: in "A='1'
    // or B='2'" B is not looked up once A matches. A callback that throws for an unknown name thus
    // does so whichever operand decides.
    expression->forEachField([&](const QString& field) { fieldText(field); });
    return expression->matches(fieldText);
}

Table::Table(Session& session, QString name) : Dataset(std::move(name)), session_(session) {}

Table::~Table() = default;

// The name goes into the SELECT unquoted, which is why its form is checked here. A refused name
// leaves the open table as it was, since close() comes after the check.
void Table::setTableName(const QString& table)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(table).hasMatch())
        throw Error(Error::Statement, QStringLiteral("%1: invalid table name '%2'").arg(name(), table));
    close();
    table_ = table;
}

QString Table::readText(const QStringList& key) const
{
    QStringList order;
    for (const QString& k : key)
        order << quoteIdentifier(k);
    return QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(table_, order.join(QStringLiteral(", ")));
}

Request Table::openRequest() const
{
    const QStringList key = session_.primaryKeyAhead(table_);
    if (isOpen() || table_.isEmpty() || key.isEmpty())
        return {};
    return {readText(key), {}};
}

void Table::open(const Ahead& ahead)
{
    if (isOpen())
        return;
    // Kept for findKey(), which matches its search values to these columns in order.
    key_ = session_.primaryKey(table_);
    const ResultHandle result = session_.execute(readText(key_), {}, Session::Kind::Read, ahead);
    std::vector<FieldDef> fields;
    std::vector<std::vector<QVariant>> rows;
    readResult(result.get(), fields, rows);
    setResult(std::move(fields), std::move(rows));
    if (filtered_)
        applyFilter();
}

void Table::close()
{
    clearResult();
}

void Table::setFilter(const QString& filter)
{
    // Parse first, so that a bad filter leaves the old one in force.
    std::unique_ptr<FilterExpression> expression;
    if (!filter.trimmed().isEmpty()) {
        expression = FilterExpression::parse(filter);
        // Checked against the fields known now (the declared ones while closed): a filter
        // stored with an unknown field would make every later open fail.
        expression->forEachField([this](const QString& field) { checkField(field); });
    }
    // A blank filter leaves expression_ null here, which applyFilter() takes as all rows.
    filter_ = filter;
    expression_ = std::move(expression);
    if (filtered_ && isOpen())
        applyFilter();
}

// An open table is checked against its real columns. A closed one is checked against its declared
// fields if it has them; otherwise any name passes here and applyFilter() checks it after opening.
void Table::checkField(const QString& field) const
{
    const bool known = isOpen() ? columnIndex(field) >= 0 : (!hasDeclaredFields() || isDeclared(field));
    if (!known)
        throw Error(Error::Statement, QStringLiteral("%1: Field '%2' not found").arg(name(), field));
}

void Table::setFiltered(bool on)
{
    if (filtered_ == on)
        return;
    filtered_ = on;
    if (isOpen())
        applyFilter();
}

// Visible rows are indexes into storedRows(), added in ascending order, so the primary-key order
// of the read is kept.
void Table::applyFilter()
{
    const auto& rows = storedRows();
    std::vector<int> visible;
    if (!filtered_ || !expression_) {
        for (size_t i = 0; i < rows.size(); ++i)
            visible.push_back(int(i));
    } else {
        // Checking first lets the lookups below use columnIndex() as an index without testing for
        // a negative result, and reports an unknown field even when the table has no rows.
        expression_->forEachField([this](const QString& field) { checkField(field); });
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto text = [&](const QString& field) {
                const int column = columnIndex(field);
                return displayText(rows[i][size_t(column)], columns()[size_t(column)].type);
            };
            if (expression_->matches(text))
                visible.push_back(int(i));
        }
    }
    setVisibleRows(std::move(visible));
}

// Fewer values than key columns search by the leading ones: with a key of two columns and one
// value, the first visible row with that value in the first column is taken. An empty list matches
// the first visible row.
bool Table::findKey(const QStringList& values)
{
    if (!isOpen())
        throw Error(Error::Statement, QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name()));
    if (values.size() > key_.size())
        throw Error(Error::Statement, QStringLiteral("%1: too many key values").arg(name()));
    std::vector<int> keyColumns;
    for (qsizetype i = 0; i < values.size(); ++i)
        keyColumns.push_back(columnIndex(key_[i]));
    const auto& rows = storedRows();
    // The loop counts visible rows and storedRow() gives the position in storedRows();
    // setCurrentRow() takes the visible number.
    for (int r = 0; r < recordCount(); ++r) {
        const auto& row = rows[size_t(storedRow(r))];
        bool equal = true;
        for (qsizetype i = 0; i < values.size() && equal; ++i) {
            const int c = keyColumns[size_t(i)];
            // Values compare as display text, so the caller must pass each value as displayText()
            // writes it for the column's type.
            equal = displayText(row[size_t(c)], columns()[size_t(c)].type) == values[i];
        }
        if (equal) {
            setCurrentRow(r);
            return true;
        }
    }
    return false;
}

} // namespace db
