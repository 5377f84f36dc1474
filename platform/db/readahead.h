#pragma once

#include "platform/db/request.h"

#include <libpq-fe.h>

#include <QtGlobal>

#include <memory>
#include <vector>

namespace db {

class ReadAhead;

// The handle of one read sent ahead, to execute that read with. An empty handle: nothing was
// sent ahead for it (or it went nowhere), and the read goes to the server on its own.
class Ahead {
public:
    Ahead() = default;
    bool isEmpty() const { return id_ == 0; }

private:
    friend class ReadAhead;
    Ahead(const ReadAhead* owner, quint64 id) : owner_(owner), id_(id) {}
    const ReadAhead* owner_ = nullptr;
    quint64 id_ = 0;
};

// The results of the reads sent ahead in one user action, each kept under the handle its read
// is then executed with; dropped when the outermost action ends and before every write. The
// session sends; this keeps.
class ReadAhead {
public:
    struct Kept {
        quint64 id = 0;
        Request request;                  // what was sent for the handle
        std::shared_ptr<PGresult> result; // equal reads of one round trip share it
        bool lost = false;                // the reply did not come within the time-out
    };

    void beginAction() { ++actions_; }
    void endAction();
    // Off, nothing is kept and every read goes on its own.
    void setOn(bool on) { on_ = on; }
    bool isOn() const { return on_; }
    // Results are kept: inside an action, and on.
    bool keeping() const { return actions_ > 0 && on_; }

    Ahead keep(const Request& request, std::shared_ptr<PGresult> result, bool lost = false);
    // The handle's kept read; null for an empty handle, another session's or one dropped since.
    const Kept* find(const Ahead& ahead) const;
    bool isForeign(const Ahead& ahead) const { return !ahead.isEmpty() && ahead.owner_ != this; }
    void drop() { kept_.clear(); }

    void countUse() { ++used_; }
    quint64 used() const { return used_; }

    // The distinct reads of a batch, each to be sent once, and where each read of the batch is
    // among them (none for an empty read).
    struct Batch {
        std::vector<Request> distinct;
        std::vector<size_t> place;
        static constexpr size_t none = size_t(-1);
    };
    static Batch batchOf(const std::vector<Request>& reads);

private:
    std::vector<Kept> kept_;
    quint64 last_ = 0; // handles are never reused, so one of an ended action holds nothing
    int actions_ = 0;
    bool on_ = true;
    quint64 used_ = 0;
};

} // namespace db
