#include "data/dtmVnos.h"

#include "data/statements.h"
#include "data/unconfirmedcolumns.h"

using db::FieldDef;
using db::FieldType;

TdmVnos::TdmVnos(const QString& settingsPath)
{
    DBISAMSession.setSettingsFile(settingsPath);
    // When the server could not be reached at creation, the tables open with the first
    // operation that connects: without them no category or bow style could be chosen.
    DBISAMSession.addConnectedHook([this] {
        if (destroyed)
            return;
        const auto [kat, slg] = sendStartReadsAhead();
        openTables(kat, slg);
    });
    // The keys the schema gives, so that start-up's reads need not wait for their look-up.
    DBISAMSession.expectPrimaryKey(QStringLiteral("la03kat"), {QStringLiteral("katsif"), QStringLiteral("katspo")});
    DBISAMSession.expectPrimaryKey(QStringLiteral("la05lok"), {QStringLiteral("lslsif")});
    DBISAMSession.expectPrimaryKey(QStringLiteral("WebResults"), {QStringLiteral("webid")});

    qryClani.setSql(statements::qryClani);
    qryKlubi.setSql(statements::qryKlubi);
    qryPanoge.setSql(statements::qryPanoge);
    qryPanoge.declareFields({{"LpaSif", FieldType::Text, 1}, {"LpaNaz", FieldType::Text, 20}});
    qryKoledar.setSql(statements::qryKoledar);
    qryKoledar.declareFields({{"KOLDOD", FieldType::Date},
                              {"KOLDDO", FieldType::Date},
                              {"KOLTIP", FieldType::Text, 2},
                              {"KOLKRA", FieldType::Text, 30},
                              {"KOLNAZ", FieldType::Text, 40},
                              {"TLTNAZ", FieldType::Text, 40}});
    // The first row, which becomes current, is the top one of the list: the earliest first day.
    qryKoledar.setClientOrder({QStringLiteral("KOLDOD")},
                              {QStringLiteral("kollet"), QStringLiteral("kollpa"), QStringLiteral("kolzap")});
    qrySelWebData.setSql(statements::qrySelWebData);
    qrySelWebData.setRequestLive(true);
    qrySelWebData.setLiveFunctions({statements::correctFunction, statements::withdrawFunction});
    QList<FieldDef> listed;
    for (const UnconfirmedColumn& column : unconfirmedColumns())
        listed << column.field;
    qrySelWebData.declareFields(listed);
    qryAppWebData.setSql(statements::qryAppWebData);
    qryAppWebData.setExactlyOnce(
        {statements::requestSetting, statements::text(statements::requestStored), statements::requestIndex,
         statements::requestSettle});

    tblKat.setTableName(QStringLiteral("la03kat"));
    tblKat.declareFields({{"KatSpo", FieldType::Text, 1}, {"KatSif", FieldType::Text, 1}, {"KatNaz", FieldType::Text, 30}});
    tblKat.setFilter(QStringLiteral("KatSpo='M'"));
    tblKat.setFiltered(true);
    tblSlg.setTableName(QStringLiteral("la05lok"));
    tblSlg.declareFields({{"LslSif", FieldType::Text, 2}, {"LslNaz", FieldType::Text, 30}});

    dtsKoledar.setOnDataChange([this] { dtsKoledarDataChange(); });
    // A closed calendar, or one whose query failed, names no competition either.
    qryKoledar.addListener([this](db::Dataset::Change change) {
        if (change == db::Dataset::Change::Closed)
            emit currentCompetitionChanged(false);
    });
}

TdmVnos::~TdmVnos() = default;

void TdmVnos::openTables(const db::Ahead& kat, const db::Ahead& slg)
{
    tblKat.open(kat);
    tblSlg.open(slg);
}

std::pair<db::Ahead, db::Ahead> TdmVnos::sendStartReadsAhead()
{
    std::vector<db::Request> reads{tblKat.openRequest(), tblSlg.openRequest()};
    // Only the first connection's: later ones come when the window's choices may have changed.
    const bool forStart = bool(startReads);
    if (startReads) {
        for (db::Request& r : startReads(*this))
            reads.push_back(std::move(r));
        startReads = nullptr;
    }
    std::vector<db::Ahead> ahead = DBISAMSession.sendAhead(reads);
    if (forStart)
        startAhead.assign(ahead.begin() + 2, ahead.end());
    return {ahead[0], ahead[1]};
}

void TdmVnos::DataModuleCreate()
{
    DBISAMSession.open(); // dtbRemTM: the remote database "Archery"
    openTables();
}

void TdmVnos::DataModuleDestroy()
{
    destroyed = true;
    tblKat.close();
    tblSlg.close();
}

void TdmVnos::dtsKoledarDataChange()
{
    const bool competition = !qryKoledar.fieldText(QStringLiteral("KolNaz")).isEmpty();
    emit currentCompetitionChanged(competition);
}
