#pragma once

// A report of the sample register that the server's checks accept (2014, "T", card 04000015),
// for tests that save through the data module on a server of their own.
#include "platform/db/query.h"

#include <QDate>

#include <initializer_list>
#include <utility>

inline void setReport(db::Query& q, int score)
{
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"LET", "2014"}, {"DIS", "T"}, {"KLU", "040"}, {"CLA", "00015"}, {"TIP", "OT"}, {"KAT", "ŽC"},
             {"LSL", "A"}, {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"}, {"KLUNAZ", "LK Vrhnika"},
             {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"}, {"LSLNAZ", "Ukrivljeni lok"}, {"TEKKRA", "Vrhnika"}})
        q.setParamText(QString::fromUtf8(name), QString::fromUtf8(value));
    q.setParamDate("TEKDOD", QDate(2014, 3, 5));
    q.setParamInteger("SKUZAD", score);
    q.setParamInteger("REZUVR", 3);
}

// The unconfirmed list of that report's archer, closed and ready to execute.
inline void setReportList(db::Query& q)
{
    q.close();
    q.setParamText("Let", "2014");
    q.setParamText("Dis", "T");
    q.setParamText("Klu", "040");
    q.setParamText("Cla", "00015");
}
