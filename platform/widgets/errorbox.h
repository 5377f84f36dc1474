#pragma once

#include <QString>

class QObject;

#include <exception>
#include <functional>

namespace widgets {

// Where errors that reach the application are shown; tests put their own in its place.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void showError(const QString& text) = 0;
};

// The standard error box: a modal message box over the splash screen or the active window (see
// dialogOwner), with the error icon and one OK button.
class MessageBoxReporter : public ErrorReporter {
public:
    explicit MessageBoxReporter(QString caption) : caption_(std::move(caption)) {}
    void showError(const QString& text) override;

private:
    QString caption_;
};

// The text the box shows: a message whose last character's code is above that of '.' gets a
// period ("letters", "digits", ':' and '?'), any other keeps its end.
QString errorBoxText(const QString& message);

// Of nested errors, the innermost message that is not empty.
QString innermostMessage(const std::exception_ptr& error);

// Runs one entry from Qt into our code: an error ends it and is shown, and never crosses the
// Qt frame that called it. A cancelled login ends it without a message. True when it ran through.
bool guarded(ErrorReporter& reporter, const std::function<void()>& body);

// While the window waits for the server (the wait keeps it alive by handling its events), no
// handler may start: it would send its own request into the middle of another's. guarded refuses
// one started then, with a warning; that is a fault of ours, and tests count it.
void setWaitingForServer(bool waiting);
bool waitingForServer();
int handlersRefusedDuringWait();

// Runs call from the event loop once no handler runs and no wait is on (soon, when none is);
// dropped when context is gone by then.
void afterHandlers(QObject* context, std::function<void()> call);

// A control's handler run because the user acted: guarded when the control has a reporter.
// True when it ran through.
bool runUserHandler(ErrorReporter* reporter, const std::function<void()>& handler);

} // namespace widgets
