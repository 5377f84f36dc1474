// Component text -> binary stream -> a small settings object. An input that starts with the
// stream signature goes to the stream reader directly.
#include "fuzz/check.h"
#include "platform/persist/componentstream.h"

#include <QObject>

#include <cstdint>

namespace {

class Target : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString RemoteHost MEMBER host)
    Q_PROPERTY(int DBSrvPort MEMBER port)
    Q_PROPERTY(QString User MEMBER user)
    Q_PROPERTY(int Count MEMBER count)
    Q_PROPERTY(QString Caption MEMBER caption)

public:
    QString host, user, caption;
    int port = 0, count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Target target;
    if (bytes.startsWith("TPF0")) {
        try {
            persist::readComponent(bytes, target);
        } catch (const persist::ComponentError&) {
        }
        return 0;
    }

    const QString text = QString::fromUtf8(bytes);
    QByteArray stream;
    std::vector<int> lines;
    try {
        stream = persist::componentTextToBinary(text);
        lines = persist::componentPropertyLines(text);
    } catch (const persist::ComponentError&) {
        return 0;
    }
    try {
        persist::readComponent(stream, target, lines);
    } catch (const persist::ComponentError& e) {
        // The converter's own stream may name a missing property or a wrong kind of value (a
        // line of the text), never be malformed (line 0).
        FUZZ_CHECK(e.line() > 0);
    }
    return 0;
}

#include "fuzz_componenttext.moc"
