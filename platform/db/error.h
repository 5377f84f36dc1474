#pragma once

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
    };

    Error(int code, const QString& message);

    int code() const noexcept { return code_; }
    QString message() const { return message_; }

private:
    int code_;
    QString message_;
};

} // namespace db
