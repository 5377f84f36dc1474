/*
 * Holds query results under numbered handles until the outermost action ends or a write drops
 * them; a lookup checks both owner and number, and a batch is reduced to its distinct requests.
 */
#include "platform/db/readahead.h"

#include <algorithm>

namespace db {

void ReadAhead::endAction()
{
    if (--actions_ == 0)
        drop();
}

Ahead ReadAhead::keep(const Request& request, std::shared_ptr<PGresult> result, bool lost)
{
    kept_.push_back({++last_, request, std::move(result), lost});
    return Ahead(this, last_);
}

const ReadAhead::Kept* ReadAhead::find(const Ahead& ahead) const
{
    if (ahead.isEmpty() || ahead.owner_ != this)
        return nullptr;
    for (const Kept& k : kept_)
        if (k.id == ahead.id_)
            return &k;
    return nullptr;
}

ReadAhead::Batch ReadAhead::batchOf(const std::vector<Request>& reads)
{
    Batch batch;
    batch.place.assign(reads.size(), Batch::none);
    for (size_t i = 0; i < reads.size(); ++i) {
        if (reads[i].sql.isEmpty())
            continue;
        const auto found = std::find(batch.distinct.begin(), batch.distinct.end(), reads[i]);
        // For reads A, B, A the places are 0, 1, 0: a read not met before gets the index that the
        // push below gives it.
        batch.place[i] = size_t(found - batch.distinct.begin());
        if (found == batch.distinct.end())
            batch.distinct.push_back(reads[i]);
    }
    return batch;
}

} // namespace db
