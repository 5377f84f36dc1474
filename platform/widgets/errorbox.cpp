/*
 * Runs the handlers that Qt starts and turns an exception into one text for the reporter. A
 * refusal check, a count of running handlers and a queue share the state kept here: guarded and
 * runUserHandler refuse during a server wait, otherwise count themselves, and afterHandlers puts
 * calls in the queue. The queue is looked at when a call is added, when a handler ends and when
 * the wait flag is set, and it is posted only if neither handler nor wait is on.
 */
#include "platform/widgets/errorbox.h"

#include "platform/db/error.h"
#include "platform/db/session.h"
#include "platform/widgets/dialogowner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <utility>
#include <vector>

namespace widgets {

void MessageBoxReporter::showError(const QString& text)
{
    QWidget* owner = dialogOwner();
    QMessageBox box(QMessageBox::Critical, caption_, text, QMessageBox::Ok, owner);
    stayOnTopWith(&box, owner);
    box.exec();
}

QString errorBoxText(const QString& message)
{
    // Compares character codes: "Not found" gains a period, while "Stop!" stays, as '!' is 33 and
    // '.' is 46.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

namespace {

QString messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const db::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

std::exception_ptr nestedOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

QString innermostMessage(const std::exception_ptr& error)
{
    QString found;
    // Walks from the outer error inwards; nestedOf gives null for an error that carries no other,
    // which ends the loop before a null pointer could be rethrown.
    for (std::exception_ptr e = error; e; e = nestedOf(e)) {
        const QString message = messageOf(e);
        if (!message.isEmpty())
            found = message;
    }
    return found;
}

namespace {

bool waiting = false;
int refused = 0;
int running = 0; // handlers, nested ones included

std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& queued()
{
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> calls;
    return calls;
}

void postQueuedIfIdle()
{
    if (running > 0 || waiting || queued().empty())
        return;
    // The exchange empties the queue before anything is posted, so no call is posted twice. The
    // timer's context drops a call whose object dies before it fires.
    for (auto& [context, call] : std::exchange(queued(), {}))
        if (context)
            QTimer::singleShot(0, context.data(), std::move(call));
}

bool refusedInsideWait()
{
    if (!waiting)
        return false;
    ++refused;
    qWarning("a handler was started while the window waits for the server; it did not run");
    return true;
}

// Counts the handlers running, also when one ends by an exception.
struct Running {
    Running() { ++running; }
    ~Running()
    {
        // The count must fall first, or the outermost handler would still count as running and its
        // queued calls would stay behind.
        --running;
        postQueuedIfIdle();
    }
};

} // namespace

void setWaitingForServer(bool on)
{
    waiting = on;
    postQueuedIfIdle();
}

bool waitingForServer()
{
    return waiting;
}

int handlersRefusedDuringWait()
{
    return refused;
}

void afterHandlers(QObject* context, std::function<void()> call)
{
    queued().emplace_back(context, std::move(call));
    postQueuedIfIdle();
}

bool guarded(ErrorReporter& reporter, const std::function<void()>& body)
{
    if (refusedInsideWait())
        return false;
    // Lives outside the try, so the handler still counts while the error box is open, and calls
    // queued by then wait until it closes.
    const Running counted;
    try {
        body();
        return true;
    } catch (const db::Aborted&) {
        return false;
    } catch (...) {
        reporter.showError(errorBoxText(innermostMessage(std::current_exception())));
        return false;
    }
}

bool runUserHandler(ErrorReporter* reporter, const std::function<void()>& handler)
{
    if (!handler)
        return true;
    if (reporter)
        return guarded(*reporter, handler);
    // With no reporter the exception passes on to the caller; the refusal during a wait and the
    // count still apply.
    if (refusedInsideWait())
        return false;
    const Running counted;
    handler();
    return true;
}

} // namespace widgets
