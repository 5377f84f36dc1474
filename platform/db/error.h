#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <stdexcept>

namespace db {

// A database failure as the user sees it: an error number and the message for the error box.
class Error : public std::runtime_error {
public:
    enum Code {
        ConnectFailed = 11280,
        LoginFailed = 11281,
        ConnectionLost = 11282,
        Settings = 11290,
        Statement = 11300,
        RecordChanged = 8708, // a live row's write found it changed, deleted or out of reach
        RecordLocked = 10258, // another session holds the row
    };

    // sqlState: the server's SQLSTATE, when the server refused a statement.
    Error(int code, const QString& message, QByteArray sqlState = {});

    int code() const noexcept { return code_; }
    QString message() const { return message_; }
    QByteArray sqlState() const { return sqlState_; }
    // What else went wrong on the way, for whoever looks (a lost connection whose mend failed
    // carries that failure). Not a nested exception: the message shown stays this one's.
    std::exception_ptr cause() const { return cause_; }
    Error& setCause(std::exception_ptr cause)
    {
        cause_ = std::move(cause);
        return *this;
    }

private:
    int code_;
    QString message_;
    QByteArray sqlState_;
    std::exception_ptr cause_;
};

} // namespace db
