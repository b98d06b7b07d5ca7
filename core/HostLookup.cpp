/*
 * Answers questions about host names and network interfaces through Qt, behind one shared object.
 * The name and the interfaces are returned by the call itself, while Resolve hands its addresses
 * to a callback.
 */
#include "HostLookup.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace {

class SystemLookup final : public HostLookup
{
public:
    QString LocalHostName() override { return QHostInfo::localHostName(); }

    // A failed lookup calls done with an empty list. If context is destroyed first, done is never
    // called.
    void Resolve(const QString &name, QObject *context, Found done) override
    {
        // lookupHost, never fromName: the window must not freeze while the
        // resolver waits.
        QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo &info) {
            done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
        });
    }

    // Interfaces that are down or have no address are listed too; the flags let the caller choose.
    QList<HostInterface> Interfaces() override
    {
        QList<HostInterface> all;
        const QList<QNetworkInterface> system = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &i : system) {
            HostInterface h;
            const auto flags = i.flags();
            h.UpAndRunning = flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
            h.Loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
            const QList<QNetworkAddressEntry> entries = i.addressEntries();
            for (const QNetworkAddressEntry &e : entries)
                h.Addresses.append(e.ip());
            all.append(h);
        }
        return all;
    }
};

}

HostLookup &HostLookup::System()
{
    static SystemLookup system;
    return system;
}
