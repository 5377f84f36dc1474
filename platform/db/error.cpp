#include "platform/db/error.h"

namespace db {

Error::Error(int code, const QString& message)
    : std::runtime_error(message.toStdString()), code_(code), message_(message)
{
}

} // namespace db
