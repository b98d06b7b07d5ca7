#include "ServerPins.h"

#include <QSettings>

namespace {

QSettings Store()
{
    return QSettings(QStringLiteral("Brelvana"), QStringLiteral("brelvana"));
}

// QSettings takes '/' and '\' in a key for groups: a host has neither, but
// a typed one could.
QString Entry(const QString &key)
{
    QString k = key;
    k.replace(u'/', u'_').replace(u'\\', u'_');
    return QStringLiteral("otisci/") + k;
}

}

QString ServerPins::Key(const QString &host, quint16 tlsPort)
{
    const QString h = host.toLower();
    return (h.contains(u':') ? QStringLiteral("[%1]").arg(h) : h) + u':' + QString::number(tlsPort);
}

QString ServerPins::Fingerprint(const QString &key)
{
    return Store().value(Entry(key)).toString();
}

void ServerPins::Pin(const QString &key, const QString &fingerprint)
{
    Store().setValue(Entry(key), fingerprint);
}

void ServerPins::Forget(const QString &key)
{
    Store().remove(Entry(key));
}

QString ServerPins::File()
{
    return Store().fileName();
}
