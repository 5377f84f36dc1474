/*
 * Runs db::filterMatches over a table of filter texts, with a callback standing in for the
 * database row. Each data row gives a filter, the result it should have and, for filters that must
 * be refused, a part of the error message. The filter goes in together with fieldText, which looks
 * up the value of a named field or throws db::Error. A row passes either by its returned result or
 * by its error text, not by both.
 */
#include "platform/db/error.h"
#include "platform/db/filter.h"

#include <QTest>

#include <functional>

// Table's filter without a server: the row below stands for one table row.
class TestFilter : public QObject {
    Q_OBJECT
private slots:
    void evaluate_data();
    void evaluate();
};

namespace {

// Finds the field whatever its letter case, so LETO gives "2024". A name not in the row throws,
// and the unknown field row expects part of this message to reach the test.
QString fieldText(const QString& field)
{
    static const QList<QPair<QString, QString>> row = {
        {"KatSpo", "M"}, {"Leto", "2024"}, {"Priimek", "O'Neill"}, {"Ime", ""}};
    for (const auto& [name, value] : row)
        if (name.compare(field, Qt::CaseInsensitive) == 0)
            return value;
    throw db::Error(db::Error::Statement, QStringLiteral("Field '%1' not found").arg(field));
}

QString repeated(const QString& term, const QString& joint, int count)
{
    QStringList terms;
    for (int i = 0; i < count; ++i)
        terms << term;
    return terms.join(joint);
}

QString nested(int depth)
{
    return QString(depth, u'(') + "KatSpo='M'" + QString(depth, u')');
}

} // namespace

void TestFilter::evaluate_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("error"); // part of the message, empty when none

    QTest::newRow("equal") << "KatSpo='M'" << true << "";
    QTest::newRow("not equal") << "KatSpo='Z'" << false << "";
    QTest::newRow("and binds tighter than or") << "KatSpo='Z' or KatSpo='M' and Leto='2024'" << true << "";
    QTest::newRow("parentheses") << "(KatSpo='Z' or KatSpo='M') and Leto='1999'" << false << "";
    QTest::newRow("doubled quote") << "Priimek='O''Neill'" << true << "";
    QTest::newRow("empty text") << "Ime=''" << true << "";
    QTest::newRow("letter case of names and words") << "katspo='M' AnD LETO='2024'" << true << "";
    // The first comparison already makes the filter true, yet Spol must still be looked up and its
    // error reported.
    QTest::newRow("unknown field, even where not reached") << "KatSpo='M' or Spol='M'" << false << "'Spol' not found";
    QTest::newRow("missing quote") << "KatSpo='M" << false << "Invalid filter";
    QTest::newRow("word glued to the next name") << "KatSpo='M' andLeto='2024'" << false << "Invalid filter";
    // Long and deep filters must neither exhaust the stack nor be cut short.
    QTest::newRow("300000 terms joined by or")
        << repeated("KatSpo='Z'", " or ", 300000) + " or Leto='2024'" << true << "";
    QTest::newRow("300000 terms joined by and") << repeated("KatSpo='M'", " and ", 300000) << true << "";
    QTest::newRow("100 levels of parentheses") << nested(100) << true << "";
    // 100 levels are the most accepted, so 101 is the first depth to fail.
    QTest::newRow("deeper parentheses refused") << nested(101) << false << "Invalid filter";
    QTest::newRow("100000 levels of parentheses refused") << nested(100000) << false << "Invalid filter";
}

void TestFilter::evaluate()
{
    QFETCH(QString, filter);
    QFETCH(bool, passes);
    QFETCH(QString, error);
    try {
        const bool got = db::filterMatches(filter, fieldText);
        // Reached only when nothing was thrown, so a row that expects an error fails here. In such
        // rows the passes column has no effect.
        QVERIFY2(error.isEmpty(), "no error");
        QCOMPARE(got, passes);
    } catch (const db::Error& e) {
        QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestFilter)
#include "tst_filter.moc"
