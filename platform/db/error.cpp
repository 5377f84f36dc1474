/*
 * Fills an Error, keeping the message both as what() text and as a QString.
 */
#include "platform/db/error.h"

namespace db {

Error::Error(int code, const QString& message, QByteArray sqlState)
    : std::runtime_error(message.toStdString()), code_(code), message_(message), sqlState_(std::move(sqlState))
{
}

} // namespace db
