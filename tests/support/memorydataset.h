#pragma once

#include "platform/db/dataset.h"

// A dataset filled by the test itself, for controls that need no server.
class MemoryDataset : public db::Dataset {
public:
    using db::Dataset::Dataset;

    // One text column "Naz" (and "Sif" first), rows given as names.
    void fill(const QStringList& names)
    {
        std::vector<db::FieldDef> fields = {{"Sif", db::FieldType::Text, 2, false, "sif"},
                                            {"Naz", db::FieldType::Text, 30, false, "naz"}};
        std::vector<std::vector<QVariant>> rows;
        for (int i = 0; i < names.size(); ++i)
            rows.push_back({QString::number(i), names[i]});
        setResult(std::move(fields), std::move(rows));
    }
    void empty() { clearResult(); }
};
