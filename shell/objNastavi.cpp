#include "shell/objNastavi.h"

#include "platform/persist/componentstream.h"

#include <QSettings>

TNastavitve::TNastavitve(QObject* owner) : QObject(owner) {}

void TNastavitve::LoadSettingsFromText(const QString& text)
{
    // Both halves stay: the binary stream defines what the stored text means (tested byte for
    // byte), and reading it back is the one reader of that format.
    persist::readComponent(persist::componentTextToBinary(text), *this, persist::componentPropertyLines(text));
}

QString TNastavitve::ReadConfig()
{
    QSettings key(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velmorin"), QStringLiteral("ORVEK WEB"));
    if (key.status() != QSettings::NoError || !key.isWritable())
        return {};
    const QVariant value = key.value(QStringLiteral("Nastavitve"));
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("The stored settings (Nastavitve) are not text; the defaults are used");
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    try {
        LoadSettingsFromText(text);
    } catch (const persist::ComponentError& e) {
        return QStringLiteral("The stored settings (Nastavitve) are wrong at line %1: %2; the defaults are used")
            .arg(e.line())
            .arg(e.message());
    }
    return {};
}
