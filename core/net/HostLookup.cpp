#include "core/net/HostLookup.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>

namespace {

class SystemLookup final : public HostLookup
{
public:
    QString LocalHostName() override { return QHostInfo::localHostName(); }

    void Resolve(const QString &name, QObject *context, Found done) override
    {
        // lookupHost, never fromName: the window must not freeze while the
        // resolver waits.
        // Qt 6.4 leaks the answer's slot when its context goes first (a
        // window closed while a lookup is out): the context here lives as
        // long as the program, and the answer goes nowhere once the
        // asker is gone.
        static QObject *const keeper = new QObject;
        QHostInfo::lookupHost(name, keeper, [asker = QPointer<QObject>(context), done = std::move(done)](const QHostInfo &info) {
            if (asker)
                done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
        });
    }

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
