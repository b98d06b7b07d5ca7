/*
 * Stores certificate pins and TLS ports as two groups of one settings file. Each call opens the
 * store afresh and keeps no state of its own; a temporary QSettings writes its changes out when it
 * is destroyed at the end of the statement.
 */
#include "client/ServerPins.h"

#include "core/net/TClientSocket.h"

#include <QSettings>

namespace {

QSettings Store()
{
    return QSettings(QStringLiteral("Brelvana"), QStringLiteral("brelvana"));
}

// QSettings takes '/' and '\' in a key for groups: a host has neither, but
// a typed one could.
QString Entry(const QString &key, const QString &group = QStringLiteral("otisci"))
{
    // "a/b:80" becomes "otisci/a_b:80", so the only slash left is the one after the group.
    QString k = key;
    k.replace(u'/', u'_').replace(u'\\', u'_');
    return group + u'/' + k;
}

QString TlsEntry(const QString &plainKey)
{
    return Entry(plainKey, QStringLiteral("tls"));
}

}

QString ServerPins::Key(const QString &host, quint16 port)
{
    // Host names don't depend on case, so "Example.org" and "example.org" share one entry.
    return TClientSocket::HostAndPort(host.toLower(), port);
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

quint16 ServerPins::TlsPort(const QString &plainKey)
{
    bool ok = false;
    const uint port = Store().value(TlsEntry(plainKey)).toUInt(&ok);
    // A missing or unreadable value gives 0, and so does one out of range: 70000 would otherwise
    // wrap to 4464.
    return ok && port <= 65535 ? quint16(port) : 0;
}

void ServerPins::SetTlsPort(const QString &plainKey, quint16 tlsPort)
{
    Store().setValue(TlsEntry(plainKey), tlsPort);
}

QString ServerPins::File()
{
    return Store().fileName();
}

QString ServerPins::FileLine(const QString &key)
{
    // As QSettings writes a key in its INI file: ':' as %3A, and so on.
    QString line;
    // The group is cut off because an INI file holds it as a section header. "a.b:4000" gives
    // "a.b%3A4000=", and a character above 0xff takes four digits, as in "%U0107".
    for (const QChar c : Entry(key).section(u'/', 1)) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            line += c;
        else if (c == u'_' || c == u'-' || c == u'.')
            line += c;
        else if (c.unicode() <= 0xff)
            line += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            line += QStringLiteral("%U%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    }
    return line + u'=';
}
