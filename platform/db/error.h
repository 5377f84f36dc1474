#pragma once

#include <QByteArray>
#include <QString>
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

private:
    int code_;
    QString message_;
    QByteArray sqlState_;
};

} // namespace db
