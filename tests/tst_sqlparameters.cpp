/*
 * Checks how db::toPositional turns SQL with :name parameters into PostgreSQL's $1, $2 form. The
 * result is the new text plus the names in the order of their numbers, which is the order in which
 * values must be bound. One test feeds it short made-up statements, the other the statements of
 * the data module, whose name lists are written out here and must change with them.
 */
#include "data/statements.h"
#include "platform/db/sqlparameters.h"

#include <QTest>

class TestSqlParameters : public QObject {
    Q_OBJECT
private slots:
    void rewrite_data();
    void rewrite();
    void dataModuleStatements_data();
    void dataModuleStatements();
};

void TestSqlParameters::rewrite_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("two names") << "a=:KLUB and b=:CLAN" << "a=$1 and b=$2" << QStringList{"KLUB", "CLAN"};
    // Names are compared without regard to case and share one number; the list keeps the spelling
    // met first.
    QTest::newRow("same name in other case") << "a=:Let or b=:LET" << "a=$1 or b=$1" << QStringList{"Let"};
    QTest::newRow("name ends at punctuation") << "(:a,:b_2)" << "($1,$2)" << QStringList{"a", "b_2"};
    QTest::newRow("quoted text") << "x=':no' and y=:yes" << "x=':no' and y=$1" << QStringList{"yes"};
    QTest::newRow("doubled quote") << "x='it''s :no' or :y" << "x='it''s :no' or $1" << QStringList{"y"};
    QTest::newRow("quoted identifier") << "\":no\"=:y" << "\":no\"=$1" << QStringList{"y"};
    QTest::newRow("block comment") << "/* :no */ :y" << "/* :no */ $1" << QStringList{"y"};
    // The line break ends the comment, so the name after it counts again.
    QTest::newRow("line comment") << "-- :no\n:y" << "-- :no\n$1" << QStringList{"y"};
    // A double colon is PostgreSQL's cast and stays, while the single colon before d is replaced.
    QTest::newRow("cast") << ":d::date" << "$1::date" << QStringList{"d"};
    QTest::newRow("lone colon") << "a : b" << "a : b" << QStringList{};
    // A quote that never closes reaches to the end of the text, so :no is left alone.
    QTest::newRow("unterminated quote") << "x=':no" << "x=':no" << QStringList{};
    QTest::newRow("letters beyond ASCII") << ":šifra" << "$1" << QStringList{"šifra"};
}

void TestSqlParameters::rewrite()
{
    QFETCH(QString, sql);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const db::PositionalStatement out = db::toPositional(sql);
    QCOMPARE(out.text, text);
    QCOMPARE(out.names, names);
}

void TestSqlParameters::dataModuleStatements_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("qryClani") << statements::qryClani << QStringList{"KLUB", "CLAN"};
    QTest::newRow("qryKlubi") << statements::qryKlubi << QStringList{"KLUB"};
    QTest::newRow("qryPanoge") << statements::qryPanoge << QStringList{};
    QTest::newRow("qryKoledar") << statements::qryKoledar << QStringList{"LET", "DIS"};
    QTest::newRow("qrySelWebData") << statements::qrySelWebData << QStringList{"Let", "Dis", "Klu", "Cla"};
    // The order follows the first appearance in the statement, so moving a column there changes
    // this list.
    QTest::newRow("qryAppWebData") << statements::qryAppWebData
                                   << QStringList{"LET", "DIS", "KLU", "CLA", "TIP", "KAT", "LSL", "TEKDOD",
                                                  "TEKKRA", "TEKNAZ", "KLUNAZ", "CLAIME", "KATNAZ", "LSLNAZ",
                                                  "SKUZAD", "REZUVR"};
}

void TestSqlParameters::dataModuleStatements()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, names);
    const db::PositionalStatement out = db::toPositional(statements::text(lines));
    QCOMPARE(out.names, names);
    // Only the parameters change: the comments and literals of the insert stay as written.
    QVERIFY(!out.text.contains(u':'));
    // Joining n lines gives n - 1 line breaks; a different count would mean that text was lost or
    // added.
    QCOMPARE(out.text.count(u'\n'), lines.size() - 1);
}

QTEST_APPLESS_MAIN(TestSqlParameters)
#include "tst_sqlparameters.moc"
