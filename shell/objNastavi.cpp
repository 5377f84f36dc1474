#include "shell/objNastavi.h"

#include "platform/db/connectionsettings.h"
#include "platform/persist/componentstream.h"
#include "platform/persist/userstore.h"

TNastavitve::TNastavitve(QObject* owner) : QObject(owner) {}

void TNastavitve::LoadSettingsFromText(const QString& text)
{
    // Both halves stay: the binary stream defines what the stored text means (tested byte for
    // byte), and reading it back is the one reader of that format.
    persist::readComponent(persist::componentTextToBinary(text), *this, persist::componentPropertyLines(text));
}

QString TNastavitve::ReadConfig()
{
    // The user's own value only: never one of the fallback stores of the organisation, the
    // machine or the system.
    const persist::UserStore key(QStringLiteral("Velmorin"), QStringLiteral("ORVEK WEB"));
    if (!key.fullAccess())
        return {};
    const QVariant value = key.value(QStringLiteral("Nastavitve"));
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("The stored settings (Nastavitve) are not text; the defaults are used");
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    // Read into a copy first: a port that cannot be used leaves every value from construction.
    TNastavitve read;
    try {
        read.LoadSettingsFromText(text);
    } catch (const persist::ComponentError& e) {
        return QStringLiteral("The stored settings (Nastavitve) are wrong at line %1: %2; the defaults are used")
            .arg(e.line())
            .arg(e.message());
    }
    if (read.DBSrvPort() != 0)
        if (const QString problem = db::portProblem(read.DBSrvPort()); !problem.isEmpty())
            return QStringLiteral("The stored settings (Nastavitve) give no valid DBSrvPort: %1; the defaults are used")
                .arg(problem);
    setObjectName(read.objectName());
    fRemoteHost = read.fRemoteHost;
    fDBSrvPort = read.fDBSrvPort;
    return {};
}
