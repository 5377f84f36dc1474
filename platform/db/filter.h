#pragma once

#include <QString>

#include <functional>

namespace db {

// Table's filter on its own, with the same parser: parses the filter (db::Error when it is not
// of Table's form), asks fieldText for every field it names, as Table checks its columns before
// any row, then tells whether the row passes. fieldText may throw for an unknown field.
bool filterMatches(const QString& filter, const std::function<QString(const QString& field)>& fieldText);

} // namespace db
