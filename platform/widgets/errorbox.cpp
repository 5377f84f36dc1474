#include "platform/widgets/errorbox.h"

#include "platform/db/error.h"
#include "platform/db/session.h"
#include "platform/widgets/dialogowner.h"

#include <QApplication>
#include <QMessageBox>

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
    for (std::exception_ptr e = error; e; e = nestedOf(e)) {
        const QString message = messageOf(e);
        if (!message.isEmpty())
            found = message;
    }
    return found;
}

bool guarded(ErrorReporter& reporter, const std::function<void()>& body)
{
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
    handler();
    return true;
}

} // namespace widgets
