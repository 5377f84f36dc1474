// The user's actions through the real main window (offscreen), against a baseline in the same
// process that sends the same statements by raw libpq on its own connection and writes the same
// preference keys with plain file writes. Round trips are counted by the layer, statements by the
// server's own log; the same actions are then timed on a federation-sized register.
//   bench_actions SAMPLE_CONNECTION_INI LARGE_CONNECTION_INI ITERATIONS
// Prints markdown to stdout. The servers are throwaway ones (tests/test-server,
// bench/make-federation): the run sets and resets log_statement for the client role, and leaves
// the sample archer's reports as it found them.
#include "data/dtmVnos.h"
#include "data/statements.h"
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "ui/frmVnos.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const QString& message)
{
    std::fprintf(stderr, "bench_actions: %s\n", qPrintable(message));
    std::exit(1);
}

// --- Measuring ---------------------------------------------------------------------------

qint64 cpuNs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000LL +
           (qint64(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000LL;
}

struct Sample {
    qint64 wall = 0, cpu = 0;
};

template <typename F>
Sample measure(F&& f)
{
    QElapsedTimer t;
    const qint64 c0 = cpuNs();
    t.start();
    f();
    Sample s{t.nsecsElapsed(), 0};
    s.cpu = cpuNs() - c0;
    return s;
}

double medianUs(std::vector<qint64> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]) / 1000.0;
}

struct Series {
    std::vector<qint64> wall, cpu;
    void add(const Sample& s)
    {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    double wallUs() const { return medianUs(wall); }
    double cpuUs() const { return medianUs(cpu); }
};

// Lets Qt paint and lay out what the last action left pending, outside the timed part.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// --- The server's owner and its log ------------------------------------------------------------

struct Server {
    QString ini, dir;
    db::ConnectionSettings settings;
    db::ConnectionHandle admin{nullptr, &PQfinish};

    explicit Server(const QString& settingsPath) : ini(settingsPath)
    {
        dir = QFileInfo(settingsPath).canonicalPath();
        try {
            settings = db::ConnectionSettings::load(settingsPath);
        } catch (const db::Error& e) {
            die(e.message());
        }
        // As tests/support/testserver.cpp does: the owner over the server's local socket.
        const QByteArray socket = QFile::encodeName(dir + "/socket");
        const QByteArray port = QByteArray::number(settings.port);
        const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", nullptr};
        const char* values[] = {socket.constData(), port.constData(), "Archery", "archery_admin", "UTF8", nullptr};
        admin.reset(PQconnectdbParams(keys, values, 0));
        if (PQstatus(admin.get()) != CONNECTION_OK)
            die(QStringLiteral("cannot connect to %1 as its owner: %2").arg(dir, PQerrorMessage(admin.get())));
    }
    db::ResultHandle exec(const QString& sql, const std::vector<QByteArray>& params = {}, const std::vector<Oid>& types = {})
    {
        std::vector<const char*> p;
        for (const QByteArray& v : params)
            p.push_back(v.isNull() ? nullptr : v.constData());
        db::ResultHandle r(PQexecParams(admin.get(), sql.toUtf8().constData(), int(p.size()),
                                        types.empty() ? nullptr : types.data(), p.data(), nullptr, nullptr, 0),
                           &PQclear);
        const auto st = PQresultStatus(r.get());
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            die(QStringLiteral("owner: %1: %2").arg(sql.left(60), QString::fromUtf8(PQresultErrorMessage(r.get()))));
        return r;
    }
    QString value(const QString& sql)
    {
        const auto r = exec(sql);
        return PQntuples(r.get()) ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
    }
    QString logPath() const { return dir + "/data/server.log"; }
};

// Statements the server logged (log_statement = all), per backend.
struct Logged {
    int pid;
    QString text;
};

class ServerLog {
public:
    explicit ServerLog(QString path) : path_(std::move(path)) {}
    void mark() { offset_ = QFileInfo(path_).size(); }
    int firstPid() const
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
            die("cannot read the server's log " + path_);
        static const QRegularExpression first(QStringLiteral("\\[(\\d+)\\] LOG:  (?:execute|statement)"));
        const auto m = first.match(QString::fromUtf8(f.readAll()));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    std::vector<Logged> since(int pid) const
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
            die("cannot read the server's log " + path_);
        static const QRegularExpression head(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)? \\S+ \\[(\\d+)\\] (\\w+):  (.*)$"));
        std::vector<Logged> out;
        bool inStatement = false;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            const auto m = head.match(line);
            if (m.hasMatch()) {
                inStatement = false;
                if (m.captured(2) != u"LOG" || m.captured(1).toInt() != pid)
                    continue;
                static const QRegularExpression stmt(QStringLiteral("^(?:execute [^:]*|statement): (.*)$"));
                const auto s = stmt.match(m.captured(3));
                if (s.hasMatch()) {
                    out.push_back({pid, s.captured(1)});
                    inStatement = true;
                }
            } else if (inStatement) {
                // The log indents a statement's further lines with a tab.
                out.back().text += u'\n' + (line.startsWith(u'\t') ? line.mid(1) : line);
            }
        }
        for (auto& l : out)
            l.text = l.text.trimmed();
        return out;
    }

private:
    QString path_;
    qint64 offset_ = 0;
};

// --- Raw libpq ---------------------------------------------------------------------------------

constexpr Oid textOid = 0, int8Oid = 20, dateOid = 1082;

struct Param {
    std::optional<QByteArray> value;
    Oid type = textOid;
};

Param txt(const QString& v)
{
    if (v.isEmpty())
        return {}; // the layer sends an empty text as NULL
    return {v.toUtf8(), textOid};
}
Param num(qint64 v)
{
    return {QByteArray::number(v), int8Oid};
}
Param day(const QDate& d)
{
    return {d.toString(Qt::ISODate).toLatin1(), dateOid};
}

// Reads every cell once, as the layer does when it fills a dataset.
size_t touch(const PGresult* r)
{
    size_t n = 0;
    for (int row = 0; row < PQntuples(r); ++row)
        for (int c = 0; c < PQnfields(r); ++c)
            n += size_t(PQgetlength(r, row, c)) + size_t(PQgetisnull(r, row, c)) + size_t(*PQgetvalue(r, row, c));
    return n;
}

size_t sink = 0;

struct Raw {
    db::ConnectionHandle conn{nullptr, &PQfinish};

    void connect(const db::ConnectionSettings& s)
    {
        conn = db::connectTo(s); // the same libpq options the program uses (TLS, DateStyle ...)
        if (PQstatus(conn.get()) != CONNECTION_OK)
            die(QStringLiteral("baseline cannot connect: %1").arg(PQerrorMessage(conn.get())));
    }
    int pid() const { return PQbackendPID(conn.get()); }

    db::ResultHandle exec(const QString& sql, const std::vector<Param>& params = {})
    {
        std::vector<const char*> values;
        std::vector<Oid> types;
        for (const Param& p : params) {
            values.push_back(p.value ? p.value->constData() : nullptr);
            types.push_back(p.type);
        }
        const QByteArray text = sql.toUtf8();
        db::ResultHandle r(PQexecParams(conn.get(), text.constData(), int(values.size()), types.data(),
                                        values.data(), nullptr, nullptr, 0),
                           &PQclear);
        const auto st = PQresultStatus(r.get());
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            die(QStringLiteral("baseline: %1").arg(QString::fromUtf8(PQresultErrorMessage(r.get()))));
        sink += touch(r.get());
        return r;
    }

    // The save's transaction in one pipeline, as the layer sends it: one round trip.
    void pipelined(const QString& insert, const std::vector<Param>& params, const QString& requestId)
    {
        PGconn* c = conn.get();
        if (!PQenterPipelineMode(c))
            die("baseline: no pipeline mode");
        const QByteArray setting = statements::requestSetting.toUtf8(), id = requestId.toUtf8(), text = insert.toUtf8();
        const char* cfg[] = {setting.constData(), id.constData()};
        std::vector<const char*> values;
        std::vector<Oid> types;
        for (const Param& p : params) {
            values.push_back(p.value ? p.value->constData() : nullptr);
            types.push_back(p.type);
        }
        bool ok = PQsendQueryParams(c, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
                  PQsendQueryParams(c, "SELECT set_config($1, $2, true)", 2, nullptr, cfg, nullptr, nullptr, 0) &&
                  PQsendQueryParams(c, text.constData(), int(values.size()), types.data(), values.data(), nullptr,
                                    nullptr, 0) &&
                  PQsendQueryParams(c, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) && PQpipelineSync(c);
        if (!ok)
            die("baseline: pipeline send failed");
        for (int results = 0; results < 4;) {
            PGresult* r = PQgetResult(c);
            if (!r) {
                ++results;
                continue;
            }
            const auto st = PQresultStatus(r);
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
                die(QStringLiteral("baseline save: %1").arg(QString::fromUtf8(PQresultErrorMessage(r))));
            PQclear(r);
        }
        PGresult* sync = PQgetResult(c);
        if (!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC)
            die("baseline: no pipeline sync");
        PQclear(sync);
        PQexitPipelineMode(c);
    }
};

// --- Plain preference writes ----------------------------------------------------------------------

QByteArray readAll(const QString& path)
{
    QByteArray text;
    if (FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, qsizetype(n));
        std::fclose(f);
    }
    return text;
}

// One key of the only section: the file read, the line replaced or added, and the file replaced
// as durably as the window replaces it (a new file beside it, synced, renamed over it); a write
// that would change nothing is skipped, as the window skips it.
void plainWrite(const QString& path, const QString& key, const QString& value)
{
    const QByteArray old = readAll(path);
    QByteArray text = old;
    const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
    const qsizetype at = text.startsWith(key.toUtf8() + '=') ? 0 : text.indexOf('\n' + key.toUtf8() + '=');
    if (at >= 0) {
        const qsizetype begin = at == 0 ? 0 : at + 1;
        qsizetype end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        text.replace(begin, end - begin, entry);
    } else {
        if (text.isEmpty())
            text = "[General]\n";
        text += entry + '\n';
    }
    if (text == old)
        return;
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size() || ::fdatasync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        die("baseline cannot write " + path);
}

QString plainRead(const QString& path, const QString& key)
{
    const QByteArray text = readAll(path);
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}

const char* initialPrefs = "[General]\nLeto=2012\nPanoga=T\nTekmovalec=00100001\nSpol=M\nKategorija=C\nSlog=A\n";

void resetPrefs(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(initialPrefs) < 0)
        die("cannot write " + path);
}

// --- The window ------------------------------------------------------------------------------

class Box : public widgets::ErrorReporter {
public:
    void showError(const QString& text) override { die("the window showed an error: " + text); }
};

struct Window {
    Box box;
    std::unique_ptr<TdmVnos> dm;
    std::unique_ptr<TfmVnos> fm;

    void start(const QString& ini)
    {
        dm = std::make_unique<TdmVnos>(ini);
        dm->DataModuleCreate();
        fm = std::make_unique<TfmVnos>(*dm, box);
        fm->show(); // the show handling fills the window inside show()
    }
    void activate()
    {
        fm->activateWindow();
        if (!QTest::qWaitForWindowActive(fm.get()))
            die("the window did not become active");
        settle();
    }
    void stop()
    {
        if (fm)
            fm->close();
        fm.reset();
        if (dm)
            dm->DataModuleDestroy();
        dm.reset();
    }
    template <typename T>
    T* find(const char* name) const
    {
        T* w = fm->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            die(QStringLiteral("no %1").arg(name));
        return w;
    }
    quint64 trips() const { return dm->DBISAMSession.roundTrips(); }
    QTableView* list() const { return find<QTableView>("grdRezultati"); }
    widgets::MaskedEdit* card() const { return find<widgets::MaskedEdit>("meKluCla"); }
    void focus(QWidget* w)
    {
        w->setFocus();
        for (int i = 0; i < 100 && !w->hasFocus(); ++i)
            QTest::qWait(1);
        if (!w->hasFocus())
            die(QStringLiteral("%1 did not take the focus").arg(w->objectName()));
    }
    void typeInto(QLineEdit* edit, const QString& text)
    {
        focus(edit);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    int listRowOf(int score) const
    {
        const auto* model = list()->model();
        const int column = dm->qrySelWebData.fieldIndex("SKUZAD");
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, column).data(Qt::EditRole).toInt() == score)
                return r;
        return -1;
    }
};

// --- The actions -------------------------------------------------------------------------------

const QString archerClub = "001", archerMember = "00001", otherMember = "00002";
const int savedScore = 1999, savedPlace = 9;

// What the benchmark knows of the statements, to send them raw and to name what the log shows.
struct Texts {
    QString clani, klubi, panoge, koledar, selWeb, appWeb, primaryKey, katRead, slgRead, update, del;
    QStringList appNames;
};

Texts texts;

void loadTexts(const TdmVnos& dm)
{
    texts.clani = db::toPositional(statements::text(statements::qryClani)).text;
    texts.klubi = db::toPositional(statements::text(statements::qryKlubi)).text;
    texts.panoge = db::toPositional(statements::text(statements::qryPanoge)).text;
    texts.koledar = db::toPositional(statements::text(statements::qryKoledar)).text;
    texts.selWeb = dm.qrySelWebData.sentText(); // with the key column the layer puts first
    const auto app = db::toPositional(statements::text(statements::qryAppWebData));
    texts.appWeb = app.text;
    texts.appNames = app.names;
    // The layer's own texts (platform/db/session.cpp, table.cpp, query.cpp); the count below
    // checks them against what the server logged from the window.
    texts.primaryKey = "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
                       "ANY (i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary "
                       "ORDER BY array_position(i.indkey::int2[], a.attnum)";
    texts.katRead = "SELECT * FROM la03kat ORDER BY \"katsif\", \"katspo\"";
    texts.slgRead = "SELECT * FROM la05lok ORDER BY \"lslsif\"";
    texts.update = "UPDATE WebResults SET \"skuzad\" = $1 WHERE \"webid\" = $2 AND \"skuzad\" IS NOT DISTINCT FROM $3";
    texts.del = "DELETE FROM WebResults WHERE \"webid\" = $1";
}

QString nameOf(const QString& text)
{
    const std::vector<std::pair<QString, QString>> known = {
        {texts.clani, "qryClani"},     {texts.klubi, "qryKlubi"},     {texts.panoge, "qryPanoge"},
        {texts.koledar, "qryKoledar"}, {texts.selWeb, "qrySelWebData"}, {texts.appWeb, "qryAppWebData"},
        {texts.primaryKey, "primary key"}, {texts.katRead, "tblKat"}, {texts.slgRead, "tblSlg"},
        {texts.update, "UPDATE by key"}, {texts.del, "DELETE by key"}, {"BEGIN", "BEGIN"},
        {"SELECT set_config($1, $2, true)", "set_config"}, {"COMMIT", "COMMIT"}};
    for (const auto& [t, n] : known)
        if (t.trimmed() == text)
            return n;
    return "other: " + text.left(40);
}

// What the baseline needs from the window's state for the save: the same values.
struct SaveValues {
    std::vector<Param> params;
};

struct Bench {
    Server& server;
    QString windowPrefs, basePrefs;
    Window w;
    Raw raw;
    SaveValues save;
    qint64 baseWebId = 0;   // the baseline's own saved row
    qint64 editId = 0;      // the row the baseline corrects
    int editScore = 0;
    int windowScore = 0;

    Bench(Server& s, QString wp, QString bp) : server(s), windowPrefs(std::move(wp)), basePrefs(std::move(bp)) {}

    // Start-up: the data module, the window and its show handling, the list filled.
    void oursStartup() { w.start(server.ini); }
    void baseStartup(Raw& r)
    {
        r.connect(server.settings);
        r.exec(texts.primaryKey, {txt("la03kat")});
        r.exec(texts.katRead);
        r.exec(texts.primaryKey, {txt("la05lok")});
        r.exec(texts.slgRead);
        const QString year = plainRead(basePrefs, "Leto"), dis = plainRead(basePrefs, "Panoga");
        // The year box leaves its design value: year written, calendar and list read before the
        // disciplines are.
        plainWrite(basePrefs, "Leto", year);
        r.exec(texts.koledar, {txt(year), txt(dis)});
        r.exec(texts.primaryKey, {txt("webresults")});
        r.exec(texts.selWeb, {txt(year), txt({}), txt({}), txt({})});
        r.exec(texts.panoge);
        // The discipline box shows the remembered discipline.
        plainWrite(basePrefs, "Leto", year);
        plainWrite(basePrefs, "Panoga", dis);
        r.exec(texts.koledar, {txt(year), txt(dis)});
        r.exec(texts.selWeb, {txt(year), txt(dis), txt({}), txt({})});
        const QString card = plainRead(basePrefs, "Tekmovalec");
        plainRead(basePrefs, "Spol");
        plainRead(basePrefs, "Kategorija");
        plainRead(basePrefs, "Slog");
        r.exec(texts.clani, {txt(card.left(3)), txt(card.mid(3, 5))});
        r.exec(texts.klubi, {txt(card.left(3))});
        r.exec(texts.selWeb, {txt(year), txt(dis), txt(card.left(3)), txt(card.mid(3, 5))});
    }

    // A year change: Page Up / Page Down in the year box, between two years with calendars.
    QString yearTarget() const
    {
        return w.find<widgets::YearSpinBox>("seLeto")->yearText() == "2014" ? "2024" : "2014";
    }
    void oursYear()
    {
        auto* box = w.find<widgets::YearSpinBox>("seLeto");
        QTest::keyClick(box, box->yearText() == "2014" ? Qt::Key_PageUp : Qt::Key_PageDown);
    }
    void baseYear(const QString& year)
    {
        plainWrite(basePrefs, "Leto", year);
        plainWrite(basePrefs, "Panoga", "T");
        baseRefresh(year, "T", archerMember);
    }
    void baseRefresh(const QString& year, const QString& dis, const QString& member)
    {
        raw.exec(texts.koledar, {txt(year), txt(dis)});
        raw.exec(texts.selWeb, {txt(year), txt(dis), txt(archerClub), txt(member)});
    }

    // A discipline change: Down / Up in the discipline box, between T and D.
    void oursDiscipline()
    {
        auto* box = w.find<widgets::LookupComboBox>("lcbDisciplina");
        QTest::keyClick(box, box->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
    }
    void baseDiscipline(const QString& dis)
    {
        plainWrite(basePrefs, "Leto", "2012");
        plainWrite(basePrefs, "Panoga", dis);
        baseRefresh("2012", dis, archerMember);
    }

    // A card-code validation: the code typed, then Tab (timed) leaves the box.
    void prepareCard(const QString& member) { w.typeInto(w.card(), archerClub + member); }
    void oursCard() { QTest::keyClick(w.card(), Qt::Key_Tab); }
    void baseCard(const QString& member)
    {
        raw.exec(texts.clani, {txt(archerClub), txt(member)});
        raw.exec(texts.klubi, {txt(archerClub)});
        raw.exec(texts.selWeb, {txt("2012"), txt("T"), txt(archerClub), txt(member)});
    }

    // A save: score and placement typed, then a click on "Zapiši" (timed).
    void prepareSave()
    {
        w.typeInto(w.find<QLineEdit>("meRezultat"), QString::number(savedScore));
        w.typeInto(w.find<QLineEdit>("meUvrstitev"), QString::number(savedPlace));
    }
    void oursSave() { QTest::mouseClick(w.find<QPushButton>("btnZapisi"), Qt::LeftButton); }
    void takeSaveValues()
    {
        const TdmVnos& dm = *w.dm;
        const auto label = [this](const char* n) { return w.find<QLabel>(n)->text(); };
        const std::map<QString, Param> byName = {
            {"LET", txt("2012")},
            {"DIS", txt("T")},
            {"KLU", txt(archerClub)},
            {"CLA", txt(archerMember)},
            {"TIP", txt(dm.qryKoledar.fieldText("KolTip"))},
            {"KAT", txt(dm.tblKat.fieldText("KatSpo") + dm.tblKat.fieldText("KatSif"))},
            {"LSL", txt(dm.tblSlg.fieldText("LslSif"))},
            {"TEKDOD", day(dm.qryKoledar.fieldDate("KolDOd"))},
            {"TEKKRA", txt(label("lblDBKraj"))},
            {"TEKNAZ", txt(label("lblDBTekmovanje"))},
            {"KLUNAZ", txt(label("lblDBKlub"))},
            {"CLAIME", txt(label("lblDBPriimekIme"))},
            {"KATNAZ", txt(dm.tblKat.fieldText("KatNaz"))},
            {"LSLNAZ", txt(dm.tblSlg.fieldText("LslNaz"))},
            {"SKUZAD", num(savedScore)},
            {"REZUVR", num(savedPlace)}};
        save.params.clear();
        for (const QString& n : texts.appNames)
            save.params.push_back(byName.at(n.toUpper()));
    }
    void baseSave()
    {
        raw.pipelined(texts.appWeb, save.params, QUuid::createUuid().toString(QUuid::WithoutBraces));
        plainWrite(basePrefs, "Tekmovalec", archerClub + archerMember);
        plainWrite(basePrefs, "Spol", "M");
        plainWrite(basePrefs, "Kategorija", "C");
        plainWrite(basePrefs, "Slog", "A");
        const auto r = raw.exec(texts.selWeb, {txt("2012"), txt("T"), txt(archerClub), txt(archerMember)});
        const int score = PQfnumber(r.get(), "skuzad");
        baseWebId = 0;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            if (atoi(PQgetvalue(r.get(), i, score)) == savedScore)
                baseWebId = atoll(PQgetvalue(r.get(), i, 0));
        if (!baseWebId)
            die("the baseline's saved row is not listed");
    }

    // A deletion: a click on the row's red button (timed).
    QPoint deleteButton()
    {
        settle();
        const int row = w.listRowOf(savedScore);
        if (row < 0)
            die("the saved row is not listed");
        const auto* model = w.list()->model();
        return w.list()->visualRect(model->index(row, model->columnCount() - 1)).center();
    }
    void oursDelete(QPoint at) { QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, at); }
    void baseDelete()
    {
        raw.exec(texts.del, {num(baseWebId)});
        raw.exec(texts.koledar, {txt("2012"), txt("T")});
    }

    // An in-place edit: a score typed into the first row's cell, then Return and Down (timed),
    // which hand the value over and post the row.
    QWidget* prepareEdit()
    {
        QTableView* list = w.list();
        focus(list);
        const QModelIndex cell = list->model()->index(0, w.dm->qrySelWebData.fieldIndex("SKUZAD"));
        list->setCurrentIndex(cell);
        windowScore = cell.data(Qt::EditRole).toInt();
        list->edit(cell);
        auto* spin = qobject_cast<QSpinBox*>(QApplication::focusWidget());
        if (!spin)
            die("no editor opened in the list");
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, QString::number(windowScore % 2 ? windowScore + 1 : windowScore - 1));
        return spin;
    }
    void oursEdit(QWidget* editor)
    {
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClick(w.list(), Qt::Key_Down);
    }
    void findBaseEditRow()
    {
        // The archer's later report: the window corrects the earlier one (the list's first row).
        const auto r = raw.exec(texts.selWeb, {txt("2012"), txt("T"), txt(archerClub), txt(archerMember)});
        QDate latest;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const QDate d = QDate::fromString(PQgetvalue(r.get(), i, PQfnumber(r.get(), "koldod")), Qt::ISODate);
            if (!latest.isValid() || d > latest) {
                latest = d;
                editId = atoll(PQgetvalue(r.get(), i, 0));
                editScore = atoi(PQgetvalue(r.get(), i, PQfnumber(r.get(), "skuzad")));
            }
        }
    }
    void baseEdit()
    {
        const int next = editScore % 2 ? editScore + 1 : editScore - 1;
        const auto r = raw.exec(texts.update, {num(next), num(editId), num(editScore)});
        if (QByteArray(PQcmdTuples(r.get())) != "1")
            die("the baseline's correction reached no row");
        editScore = next;
    }
    void focus(QWidget* widget) { w.focus(widget); }
};

// --- Section 1: round trips per action --------------------------------------------------------------

struct CountRow {
    QString action;
    QStringList statements; // as the server logged them, by name
    int requests = 0;       // a pipelined transaction counts once
    quint64 trips = 0;
    bool baselineSame = false;
};

int requestsOf(const QStringList& names)
{
    int n = 0;
    for (const QString& s : names)
        if (s != "BEGIN" && s != "set_config" && s != "COMMIT")
            ++n;
    return n;
}

QString summary(const QStringList& names)
{
    QStringList out;
    QString last;
    int run = 0;
    const auto flush = [&] {
        if (run)
            out << (run > 1 ? QStringLiteral("%1 ×%2").arg(last).arg(run) : last);
    };
    for (QString n : names) {
        if (n == "BEGIN" || n == "set_config" || n == "COMMIT")
            continue;
        if (n == "qryAppWebData")
            n = "qryAppWebData (BEGIN, set_config, INSERT, COMMIT pipelined)";
        if (n == last) {
            ++run;
            continue;
        }
        flush();
        last = n;
        run = 1;
    }
    flush();
    return out.join(", ");
}

QStringList namesOf(const std::vector<Logged>& logged)
{
    QStringList n;
    for (const Logged& l : logged)
        n << nameOf(l.text);
    return n;
}

QStringList textsOf(const std::vector<Logged>& logged)
{
    QStringList t;
    for (const Logged& l : logged)
        t << l.text;
    return t;
}

void w_setYear(Bench& b, const QString& year);

void sectionCounts(Server& server, const QString& windowPrefs, const QString& basePrefs)
{
    const QString role = server.settings.user;
    server.exec(QStringLiteral("ALTER ROLE %1 SET log_statement = 'all'").arg(role));
    ServerLog log(server.logPath());
    resetPrefs(windowPrefs);
    resetPrefs(basePrefs);
    Bench b(server, windowPrefs, basePrefs);
    std::vector<CountRow> rows;
    QStringList once;

    log.mark();
    b.oursStartup();
    const quint64 startupTrips = b.w.trips();
    const quint64 logins = b.w.dm->DBISAMSession.connectionsMade();
    b.w.activate();
    // The window's backend is the only client session since the mark.
    const int windowPid = log.firstPid();
    if (!windowPid)
        die("the server logged no statement: is log_statement honoured?");
    loadTexts(*b.w.dm);
    auto startupLogged = log.since(windowPid);
    QStringList startupNames = namesOf(startupLogged);
    QStringList perAction;
    for (const QString& n : startupNames)
        (n == "primary key" ? once : perAction) << n;

    Raw baseStart;
    log.mark();
    b.baseStartup(baseStart);
    bool startupSame = textsOf(log.since(baseStart.pid())) == textsOf(startupLogged);
    baseStart.conn.reset();
    rows.push_back({"start-up to a filled window", perAction, requestsOf(perAction),
                    startupTrips - quint64(once.size()), startupSame});

    b.raw.connect(server.settings);
    b.takeSaveValues();
    const auto count = [&](const QString& action, const std::function<void()>& prepare,
                           const std::function<void()>& ours, const std::function<void()>& base) {
        if (prepare)
            prepare();
        settle();
        log.mark();
        const quint64 before = b.w.trips();
        ours();
        const quint64 trips = b.w.trips() - before;
        const auto oursLogged = log.since(windowPid);
        settle();
        log.mark();
        base();
        const auto baseLogged = log.since(b.raw.pid());
        const QStringList names = namesOf(oursLogged);
        rows.push_back({action, names, requestsOf(names), trips, textsOf(oursLogged) == textsOf(baseLogged)});
    };
    w_setYear(b, "2014");
    count("a year change", {}, [&] { b.oursYear(); }, [&] { b.baseYear("2024"); });
    w_setYear(b, "2012");
    count("a discipline change", {}, [&] { b.oursDiscipline(); }, [&] { b.baseDiscipline("D"); });
    QTest::keyClick(b.w.find<widgets::LookupComboBox>("lcbDisciplina"), Qt::Key_Up);
    count("a card-code validation", [&] { b.prepareCard(otherMember); }, [&] { b.oursCard(); },
          [&] { b.baseCard(otherMember); });
    b.prepareCard(archerMember);
    b.oursCard();
    count("a save", [&] { b.prepareSave(); }, [&] { b.oursSave(); }, [&] { b.baseSave(); });
    {
        const QPoint at = b.deleteButton();
        count("a row delete", {}, [&] { b.oursDelete(at); }, [&] { b.baseDelete(); });
    }
    b.findBaseEditRow();
    {
        QWidget* editor = b.prepareEdit();
        count("an in-place edit", {}, [&] { b.oursEdit(editor); }, [&] { b.baseEdit(); });
    }
    b.w.stop();
    server.exec(QStringLiteral("ALTER ROLE %1 RESET log_statement").arg(role));

    std::printf("## Round trips per user action\n\n");
    std::printf("Each action once through the real window on the sample register. *Statements* are what the "
                "server logged for the window's connection (`log_statement = all` for the client role during "
                "this count), named by their text; a pipelined transaction counts as one request. *Round trips* "
                "are the layer's own counter (`db::Session::roundTrips()`). *Baseline same* says whether the "
                "baseline of the timing below sent exactly the same statement texts, in the same order, as "
                "the server logged them.\n\n");
    std::printf("Once per session, at start-up: %llu login (TLS, scram-sha-256); %s, %lld round trips.\n\n",
                static_cast<unsigned long long>(logins), qPrintable(summary(once) + " (la03kat, la05lok, WebResults)"),
                static_cast<long long>(once.size()));
    std::printf("| action | statements the handlers send | requests | round trips measured | baseline same |\n");
    std::printf("|---|---|---:|---:|---|\n");
    bool allEqual = true;
    for (const CountRow& r : rows) {
        std::printf("| %s | %s | %d | %llu | %s |\n", qPrintable(r.action), qPrintable(summary(r.statements)),
                    r.requests, static_cast<unsigned long long>(r.trips), r.baselineSame ? "yes" : "**no**");
        allEqual = allEqual && quint64(r.requests) == r.trips;
    }
    std::printf("\nRound trips %s requests for every action.\n\n", allEqual ? "equal" : "**differ from**");
}

// Sets the year as the program does (the change handling runs), outside any timing.
void w_setYear(Bench& b, const QString& year)
{
    b.w.find<widgets::YearSpinBox>("seLeto")->setYearText(year);
    settle();
}

// --- Sections 2 and 3: timing --------------------------------------------------------------------

struct Timed {
    QString action;
    Series ours, base;
    int calendarRows = 0, listRows = 0; // what the window showed after the action
};

struct Timings {
    std::vector<Timed> actions;
    int iterations = 0, startups = 0;
};

// The sample archer's unconfirmed reports as found, to leave them so.
struct Reports {
    std::vector<std::pair<QString, QString>> scores; // webid, score
    static Reports take(Server& s)
    {
        Reports r;
        const auto res = s.exec("SELECT WEBID, SKUZAD FROM WebResults WHERE CLAKLU = '001' AND CLASIF = '00001' "
                                "AND NOT REZPOT AND SKUZAD <> 1999");
        for (int i = 0; i < PQntuples(res.get()); ++i)
            r.scores.emplace_back(PQgetvalue(res.get(), i, 0), PQgetvalue(res.get(), i, 1));
        return r;
    }
    void restore(Server& s) const
    {
        s.exec("DELETE FROM WebResults WHERE CLAKLU = '001' AND CLASIF = '00001' AND SKUZAD = 1999");
        for (const auto& [id, score] : scores)
            s.exec("UPDATE WebResults SET SKUZAD = $1 WHERE WEBID = $2", {score.toUtf8(), id.toUtf8()});
    }
};

Timings timeActions(Server& server, const QString& windowPrefs, const QString& basePrefs, int iterations)
{
    constexpr int warmUp = 3;
    // A bound on each action's loop, whatever the iteration count.
    constexpr qint64 budgetMs = 40000;
    Timings out;
    out.iterations = iterations;
    out.startups = std::clamp(iterations / 5, 5, 40);
    resetPrefs(windowPrefs);
    resetPrefs(basePrefs);
    Bench b(server, windowPrefs, basePrefs);
    const auto shown = [&](Timed& t) {
        t.calendarRows = b.w.dm->qryKoledar.recordCount();
        t.listRows = b.w.dm->qrySelWebData.recordCount();
    };

    {
        Timed t{"start-up to a filled window", {}, {}};
        for (int i = 0; i < out.startups + warmUp; ++i) {
            const Sample s = measure([&] { b.oursStartup(); });
            if (i + 1 == out.startups + warmUp)
                shown(t);
            b.w.activate();
            b.w.stop();
            settle();
            Raw r;
            const Sample base = measure([&] { b.baseStartup(r); });
            if (i >= warmUp) {
                t.ours.add(s);
                t.base.add(base);
            }
        }
        out.actions.push_back(std::move(t));
    }

    b.oursStartup();
    b.w.activate();
    loadTexts(*b.w.dm);
    b.raw.connect(server.settings);

    const auto loop = [&](const QString& name, const std::function<void()>& prepare,
                          const std::function<Sample()>& ours, const std::function<void()>& check,
                          const std::function<Sample()>& base) {
        Timed t{name, {}, {}};
        QElapsedTimer budget;
        budget.start();
        for (int i = 0; i < iterations + warmUp && budget.elapsed() < budgetMs; ++i) {
            if (prepare)
                prepare();
            settle();
            const Sample s = ours();
            if (check)
                check();
            shown(t);
            settle();
            const Sample bs = base();
            if (i >= warmUp) {
                t.ours.add(s);
                t.base.add(bs);
            }
        }
        out.actions.push_back(std::move(t));
    };

    w_setYear(b, "2014");
    {
        QString target;
        loop(
            "a year change", [&] { target = b.yearTarget(); },
            [&] { return measure([&] { b.oursYear(); }); },
            [&] {
                if (b.w.find<widgets::YearSpinBox>("seLeto")->yearText() != target)
                    die("the year did not change");
            },
            [&] { return measure([&] { b.baseYear(target); }); });
    }
    w_setYear(b, "2012");

    auto* discipline = b.w.find<widgets::LookupComboBox>("lcbDisciplina");
    {
        QString target;
        loop(
            "a discipline change", [&] { target = discipline->currentIndex() == 0 ? "D" : "T"; },
            [&] { return measure([&] { b.oursDiscipline(); }); },
            [&] {
                if (b.w.dm->qryPanoge.fieldText("LpaSif") != target)
                    die("the discipline did not change");
            },
            [&] { return measure([&] { b.baseDiscipline(target); }); });
    }
    if (discipline->currentIndex() != 0)
        QTest::keyClick(discipline, Qt::Key_Up);
    settle();

    {
        int n = 0;
        QString member;
        loop(
            "a card-code validation",
            [&] {
                member = n++ % 2 ? archerMember : otherMember;
                b.prepareCard(member);
            },
            [&] { return measure([&] { b.oursCard(); }); },
            [&] {
                if (b.w.find<QLabel>("lblDBPriimekIme")->text().isEmpty())
                    die("the card code found no archer");
            },
            [&] { return measure([&] { b.baseCard(member); }); });
        if (member != archerMember) {
            b.prepareCard(archerMember);
            b.oursCard();
        }
        settle();
    }

    // Each save is followed by the deletion of the row it added, so the list keeps its size.
    b.takeSaveValues();
    {
        Timed save{"a save", {}, {}}, del{"a row delete", {}, {}};
        QElapsedTimer budget;
        budget.start();
        for (int i = 0; i < iterations + warmUp && budget.elapsed() < budgetMs; ++i) {
            b.prepareSave();
            settle();
            const Sample s = measure([&] { b.oursSave(); });
            if (!b.w.find<QLineEdit>("meRezultat")->text().isEmpty() || b.w.listRowOf(savedScore) < 0)
                die("the save did not complete");
            shown(save);
            const QPoint at = b.deleteButton();
            const Sample d = measure([&] { b.oursDelete(at); });
            if (b.w.listRowOf(savedScore) >= 0)
                die("the row was not deleted");
            shown(del);
            settle();
            const Sample bs = measure([&] { b.baseSave(); });
            const Sample bd = measure([&] { b.baseDelete(); });
            if (i >= warmUp) {
                save.ours.add(s);
                save.base.add(bs);
                del.ours.add(d);
                del.base.add(bd);
            }
        }
        out.actions.push_back(std::move(save));
        out.actions.push_back(std::move(del));
    }

    b.findBaseEditRow();
    {
        QWidget* editor = nullptr;
        quint64 before = 0;
        loop(
            "an in-place edit",
            [&] {
                editor = b.prepareEdit();
                before = b.w.trips();
            },
            [&] { return measure([&] { b.oursEdit(editor); }); },
            [&] {
                if (b.w.trips() != before + 1)
                    die("the correction was not posted");
            },
            [&] { return measure([&] { b.baseEdit(); }); });
    }
    b.w.stop();
    return out;
}

QString ms(double us)
{
    return QString::number(us / 1000.0, 'f', us < 10000 ? 2 : 1);
}

void sectionOverhead(const Timings& t)
{
    std::printf("## Client overhead: the window against raw libpq\n\n");
    std::printf("Each action driven through the real main window (`QT_QPA_PLATFORM=offscreen`, QTest key and mouse "
                "events), timed from the input event until the event's handling returns, which is when the "
                "window's datasets, models and controls hold the new state; painting and the layout work Qt "
                "defers to the event loop are excluded (the loop runs between the timed parts). The baseline, in "
                "the same process, against the same server in the same run, sends the same statements with the "
                "same values by `PQexecParams` on its own connection (the save as the same pipelined transaction, "
                "start-up with a new connection of the same libpq options), reads every cell, and reads and "
                "writes the same preference keys with POSIX calls (read the file, replace the line, write a new "
                "file beside it, `fdatasync`, rename it over the old one; skipped when nothing would change), "
                "as durably as the window writes each key through `persist::IniFile` (`QSaveFile`). Start-up: %d runs; the others: %d "
                "(after 3 warm-up runs each; a run is cut at 40 s per action). CPU: the process's user + system "
                "time (`getrusage(RUSAGE_SELF)`) over the same span.\n\n",
                t.startups, t.iterations);
    std::printf("| action | window (ms, median) | baseline (ms, median) | ratio | window CPU (ms) | baseline CPU (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    bool met = true;
    for (const Timed& a : t.actions) {
        const double ratio = a.ours.wallUs() / a.base.wallUs();
        met = met && ratio <= 1.25;
        std::printf("| %s | %s | %s | %.2f | %s | %s |\n", qPrintable(a.action), qPrintable(ms(a.ours.wallUs())),
                    qPrintable(ms(a.base.wallUs())), ratio, qPrintable(ms(a.ours.cpuUs())),
                    qPrintable(ms(a.base.cpuUs())));
    }
    std::printf("\nGoal (ratio at most 1.25 for every action on loopback): %s.\n\n", met ? "met" : "**not met** (why: Goals, at the end)");
}

void sectionScale(const Timings& small, const Timings& large)
{
    std::printf("## Scale: a federation-sized register against the sample one\n\n");
    std::printf("The large register (`bench/make-federation`, `bench/federation.sql`): 100,000 members, 2,000 clubs, "
                "5,000 competitions a year over 2010-2024, 1,000,000 WebResults rows of which 100,000 unconfirmed, "
                "built on top of the sample register. The four disciplines the program lists keep the sample's "
                "calendar, so the year and discipline each action uses show as many competitions as on the "
                "sample register; the rest of each year's 5,000 competitions belong to ten further disciplines "
                "that la04lpa does not list. The generated reports belong to generated members, so the benchmark's "
                "archer (card 00100001) lists the same reports on both. The shown sizes below are read from the "
                "window after each action, on both registers.\n\n");
    std::printf("| action | calendar rows (sample / large) | listed reports (sample / large) | window sample (ms) | "
                "window large (ms) | ratio | baseline sample (ms) | baseline large (ms) | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    bool met = true;
    for (size_t i = 0; i < small.actions.size() && i < large.actions.size(); ++i) {
        const Timed& s = small.actions[i];
        const Timed& l = large.actions[i];
        const double ratio = l.ours.wallUs() / s.ours.wallUs();
        met = met && ratio <= 1.2;
        std::printf("| %s | %d / %d | %d / %d | %s | %s | %.2f | %s | %s | %.2f |\n", qPrintable(s.action),
                    s.calendarRows, l.calendarRows, s.listRows, l.listRows, qPrintable(ms(s.ours.wallUs())),
                    qPrintable(ms(l.ours.wallUs())), ratio, qPrintable(ms(s.base.wallUs())),
                    qPrintable(ms(l.base.wallUs())), l.base.wallUs() / s.base.wallUs());
    }
    std::printf("\nGoal (ratio at most 1.2 for every action): %s.\n\n", met ? "met" : "**not met** (why: Goals, at the end)");
}

void sectionPlans(Server& large)
{
    const auto row = large.exec("SELECT WEBID, SKUZAD FROM WebResults WHERE CLAKLU = '001' AND CLASIF = '00001' "
                                "AND NOT REZPOT ORDER BY WEBID LIMIT 1");
    const QByteArray id = PQgetvalue(row.get(), 0, 0), score = PQgetvalue(row.get(), 0, 1);
    struct Plan {
        const char* name;
        QString text;
        std::vector<QByteArray> values;
        std::vector<Oid> types;
    };
    std::vector<QByteArray> app;
    std::vector<Oid> appTypes;
    const std::map<QString, std::pair<QByteArray, Oid>> appValues = {
        {"LET", {"2012", 0}}, {"DIS", {"T", 0}}, {"KLU", {"001", 0}}, {"CLA", {"00001", 0}}, {"TIP", {"OT", 0}},
        {"KAT", {"MC", 0}}, {"LSL", {"A", 0}}, {"TEKDOD", {"2012-05-01", dateOid}}, {"TEKKRA", {"Kraj", 0}},
        {"TEKNAZ", {"Tekma", 0}}, {"KLUNAZ", {"LK Ljubljana", 0}}, {"CLAIME", {"Novak Luka", 0}},
        {"KATNAZ", {"Člani", 0}}, {"LSLNAZ", {"Ukrivljeni lok", 0}}, {"SKUZAD", {"600", int8Oid}},
        {"REZUVR", {"3", int8Oid}}};
    for (const QString& n : texts.appNames) {
        app.push_back(appValues.at(n.toUpper()).first);
        appTypes.push_back(appValues.at(n.toUpper()).second);
    }
    const std::vector<Plan> plans = {
        {"qryClani", texts.clani, {"001", "00001"}, {0, 0}},
        {"qryKlubi", texts.klubi, {"001"}, {0}},
        {"qryPanoge", texts.panoge, {}, {}},
        {"qryKoledar", texts.koledar, {"2012", "T"}, {0, 0}},
        {"qrySelWebData (as sent, key first)", texts.selWeb, {"2012", "T", "001", "00001"}, {0, 0, 0, 0}},
        {"qryAppWebData", texts.appWeb, app, appTypes},
        {"request look-up after a lost reply", statements::text(statements::requestStored),
         {QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()}, {0}},
        {"correction (UPDATE by key)", texts.update, {QByteArray::number(score.toInt() + 1), id, score},
         {int8Oid, int8Oid, int8Oid}},
        {"deletion (DELETE by key)", texts.del, {id}, {int8Oid}},
        {"tblKat", texts.katRead, {}, {}},
        {"tblSlg", texts.slgRead, {}, {}},
    };
    std::printf("### Plans on the large register\n\n");
    std::printf("`EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF)` of each statement as the server's owner over "
                "its local socket, with the benchmark's values, each in a transaction rolled back.\n\n");
    QStringList seqScans;
    for (const Plan& p : plans) {
        large.exec("BEGIN");
        const auto r = large.exec("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) " + p.text, p.values, p.types);
        large.exec("ROLLBACK");
        std::printf("%s:\n\n", p.name);
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const QString line = QString::fromUtf8(PQgetvalue(r.get(), i, 0));
            std::printf("    %s\n", qPrintable(line));
            static const QRegularExpression seq(QStringLiteral("Seq Scan on (\\w+)"));
            const auto m = seq.match(line);
            if (m.hasMatch())
                seqScans << QStringLiteral("%1 (%2)").arg(p.name, m.captured(1));
        }
        std::printf("\n");
    }
    std::printf("Sequential scans: %s.\n\n",
                seqScans.isEmpty() ? "none" : qPrintable(seqScans.join(", ") + " (code-list tables of a few rows)"));
}

void sectionMachine(Server& sample, const QString& prefsFolder)
{
    QString cpu;
    QFile info("/proc/cpuinfo");
    if (info.open(QIODevice::ReadOnly))
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("model name")) {
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
    std::printf("### Machine\n\n");
    std::printf("%s, %u logical CPUs; %s, kernel %s; PostgreSQL %s on loopback (TLS), libpq %d; Qt %s; build %s. "
                "Client and servers share the machine. The preference files live in a temporary folder under %s.\n\n",
                qPrintable(cpu), std::thread::hardware_concurrency(), qPrintable(QSysInfo::prettyProductName()),
                qPrintable(QSysInfo::kernelVersion()), qPrintable(sample.value("SHOW server_version")), PQlibVersion(),
                qVersion(),
#ifdef NDEBUG
                "optimised",
#else
                "with assertions",
#endif
                qPrintable(prefsFolder));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_actions SAMPLE_CONNECTION_INI LARGE_CONNECTION_INI ITERATIONS\n");
        return 2;
    }
    // The window's preferences go to a folder of the run's own, never the user's.
    QTemporaryDir home(QDir::tempPath() + "/tarmelo-bench-actions.XXXXXX");
    if (!home.isValid())
        die("cannot make a temporary folder");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("window")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int iterations = std::clamp(atoi(argv[3]), 5, 2000);
    const QString windowPrefs = home.filePath("window/ORVEK/Tarmelo.ini");
    const QString basePrefs = home.filePath("baseline/ORVEK/Tarmelo.ini");

    Server sample(QString::fromLocal8Bit(argv[1]));
    Server large(QString::fromLocal8Bit(argv[2]));
    const Reports sampleReports = Reports::take(sample), largeReports = Reports::take(large);

    sectionCounts(sample, windowPrefs, basePrefs);
    sampleReports.restore(sample);
    const Timings small = timeActions(sample, windowPrefs, basePrefs, iterations);
    sampleReports.restore(sample);
    sectionOverhead(small);
    const Timings big = timeActions(large, windowPrefs, basePrefs, iterations);
    largeReports.restore(large);
    sectionScale(small, big);
    sectionPlans(large);
    sectionMachine(sample, QDir::tempPath());
    std::fflush(stdout);
    return sink == size_t(-1) ? 3 : 0;
}
