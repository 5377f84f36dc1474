/*
 * Keeps the settings in the registry through a settings object made anew for each call, so only
 * the two names are held between calls. Both kinds of change pass through write, which syncs at
 * once and turns a failure into an exception.
 */
#include "platform/persist/userstore.h"

#include "platform/persist/inifile.h"

#include <QSettings>

#include <memory>

namespace persist {

namespace {

std::unique_ptr<QSettings> key(const QString& organization, const QString& application)
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organization, application);
    // HKEY_CURRENT_USER only, never HKEY_LOCAL_MACHINE's key of the same name.
    settings->setFallbacksEnabled(false);
    return settings;
}

} // namespace

UserStore::UserStore(QString organization, QString application)
    : organization_(std::move(organization)), application_(std::move(application))
{
}

QString UserStore::location() const
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%2").arg(organization_, application_);
}

bool UserStore::exists() const
{
    // Only values directly in the key count: one that is there but holds nothing except subkeys is
    // reported as missing.
    return !key(organization_, application_)->childKeys().isEmpty();
}

bool UserStore::fullAccess() const
{
    const std::unique_ptr<QSettings> settings = key(organization_, application_);
    return settings->status() == QSettings::NoError && settings->isWritable();
}

QVariant UserStore::value(const QString& name) const
{
    return key(organization_, application_)->value(name);
}

void UserStore::setValue(const QString& name, const QString& text)
{
    write(name, text);
}

void UserStore::remove(const QString& name)
{
    write(name, std::nullopt);
}

void UserStore::write(const QString& name, const std::optional<QString>& text)
{
    const std::unique_ptr<QSettings> settings = key(organization_, application_);
    if (text)
        settings->setValue(name, *text);
    else
        settings->remove(name);
    // Comes before the status check, so that a failure to store the change is known while it can
    // still be thrown to the caller.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw Error(QStringLiteral("Unable to write to ") + location());
}

} // namespace persist
