/*
 * Keeps the client's name, last address and list visibility between runs. Each call opens a
 * QSettings of its own on the same store, so nothing is cached here. A value not yet stored gives
 * a default, which for the name is worked out from the system account.
 */
#include "client/ChatSettings.h"

#include "protocol/ChatName.h"

#include <QSettings>

#include <pwd.h>
#include <unistd.h>

namespace {

QSettings Store()
{
    return QSettings(QStringLiteral("Brelvana"), QStringLiteral("brelvana"));
}

// The account's full name (the first field of its comment) or login name.
QString AccountName()
{
    QList<QString> candidates;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are taken then.
    QByteArray buffer(size > 0 ? size : 16384, '\0');
    passwd entry = {};
    passwd *found = nullptr;
    // A return of 0 with found still null means the user id has no entry, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found) {
        // "Full Name,Room 5" gives "Full Name".
        candidates.append(QString::fromLocal8Bit(found->pw_gecos).section(u',', 0, 0));
        candidates.append(QString::fromLocal8Bit(found->pw_name));
    }
    candidates.append(qEnvironmentVariable("USER"));
    // An empty result from the check means the name is accepted, and the first accepted one wins.
    for (QString name : candidates)
        if (ChatName::Check(name).isEmpty())
            return name;
    return QString();
}

}

QString ChatSettings::Name()
{
    const QString saved = Store().value(QStringLiteral("ime")).toString();
    return saved.isEmpty() ? AccountName() : saved;
}

void ChatSettings::SetName(const QString &name)
{
    Store().setValue(QStringLiteral("ime"), name);
}

QString ChatSettings::Address()
{
    return Store().value(QStringLiteral("adresa"), QStringLiteral("127.0.0.1")).toString();
}

void ChatSettings::SetAddress(const QString &address)
{
    Store().setValue(QStringLiteral("adresa"), address);
}

bool ChatSettings::ShowPresent()
{
    return Store().value(QStringLiteral("prisutni"), true).toBool();
}

void ChatSettings::SetShowPresent(bool show)
{
    Store().setValue(QStringLiteral("prisutni"), show);
}
