/*
 * Supplies the one table that ties each field of a report to its caption, width and in-place
 * editor. Members left out keep the struct's defaults, so REZPOT, without a caption, is read but
 * not shown.
 */
#include "data/unconfirmedcolumns.h"

#include "data/reportrules.h"

using db::FieldType;
using Editor = UnconfirmedColumn::Editor;

const QList<UnconfirmedColumn>& unconfirmedColumns()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<UnconfirmedColumn> columns{
        {{"KOLDOD", FieldType::Date}, "Datum", 72, Qt::AlignLeft, {}, Editor::Date},
        {{"KOLKRA", FieldType::Text, 30}, "Kraj", 148},
        {{"RTENAZ", FieldType::Text, 40}, "Tekmovanje", 200},
        {{"KATNAZ", FieldType::Text, 30}, "Kategorija", 120},
        {{"LSLNAZ", FieldType::Text, 30}, "Slog", 100},
        // Scores up to the entry's maximum are stored, so they must be correctable too.
        {{"SKUZAD", FieldType::Integer}, "Rez", 50, Qt::AlignRight, "Rezultat", Editor::WholeNumber,
         report::minScore, report::maxScore},
        {{"REZUVR", FieldType::Integer}, "Uvr", 44, Qt::AlignRight, "Uvrstitev", Editor::WholeNumber,
         report::minPlacement, report::maxPlacement},
        {{"REZPOT", FieldType::Boolean}},
    };
    return columns;
}
