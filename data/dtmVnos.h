#pragma once

#include "platform/db/dataset.h"
#include "platform/db/query.h"
#include "platform/db/session.h"
#include "platform/db/table.h"

#include <QObject>

#include <functional>
#include <utility>
#include <vector>

// The data module: the connection to the results database and every dataset the program uses.
class TdmVnos : public QObject {
    Q_OBJECT
public:
    // settingsPath: the connection settings file, all the module knows of the server.
    explicit TdmVnos(const QString& settingsPath);
    ~TdmVnos();
    TdmVnos(const TdmVnos&) = delete;
    TdmVnos& operator=(const TdmVnos&) = delete;

    // Creation: connect the database, then open the category and bow-style tables.
    void DataModuleCreate();
    // Destruction: close the category and bow-style tables.
    void DataModuleDestroy();

    void dtsKoledarDataChange();

    // The reads the main window's first showing is going to make, sent ahead with the tables'
    // own at the first connection, so that start-up waits for one round trip after the login.
    void setStartReads(std::function<std::vector<db::Request>(TdmVnos&)> reads) { startReads = std::move(reads); }
    // Their handles, one for each start read in its order, given once (empty when none were
    // sent): for the window's first showing to execute them with.
    std::vector<db::Ahead> takeStartAhead() { return std::exchange(startAhead, {}); }

    db::Session DBISAMSession{QStringLiteral("DBISAMSession_TM")};

    db::Query qryClani{DBISAMSession, QStringLiteral("qryClani")};
    db::Query qryKlubi{DBISAMSession, QStringLiteral("qryKlubi")};
    db::Query qryPanoge{DBISAMSession, QStringLiteral("qryPanoge")};
    db::Query qryKoledar{DBISAMSession, QStringLiteral("qryKoledar")};
    db::Query qrySelWebData{DBISAMSession, QStringLiteral("qrySelWebData")};
    db::Query qryAppWebData{DBISAMSession, QStringLiteral("qryAppWebData")};

    db::Table tblKat{DBISAMSession, QStringLiteral("tblKat")};
    db::Table tblSlg{DBISAMSession, QStringLiteral("tblSlg")};

    db::DataSource dtsPanoge{QStringLiteral("dtsPanoge"), qryPanoge};
    db::DataSource dtsKoledar{QStringLiteral("dtsKoledar"), qryKoledar};
    db::DataSource dtsKat{QStringLiteral("dtsKat"), tblKat};
    db::DataSource dtsSlg{QStringLiteral("dtsSlg"), tblSlg};
    db::DataSource dtsSelWebdata{QStringLiteral("dtsSelWebdata"), qrySelWebData};

signals:
    // The calendar's current row changed or was read again; named: it names a competition.
    void currentCompetitionChanged(bool named);

private:
    void openTables(const db::Ahead& kat = {}, const db::Ahead& slg = {});
    // Gives the handles of the tables' reads.
    std::pair<db::Ahead, db::Ahead> sendStartReadsAhead();

    bool destroyed = false;
    std::function<std::vector<db::Request>(TdmVnos&)> startReads;
    std::vector<db::Ahead> startAhead;
};
