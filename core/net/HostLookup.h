#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

class QObject;

// One network interface, as far as telling others where to connect goes.
struct HostInterface
{
    bool UpAndRunning = false;
    bool Loopback = false;
    QList<QHostAddress> Addresses;
};

// What the server asks the system to find out where it can be reached.
// Tests put a stand-in in its place so that nothing depends on the machine.
class HostLookup
{
public:
    using Found = std::function<void(const QList<QHostAddress> &addresses)>;

    virtual ~HostLookup() = default;

    virtual QString LocalHostName() = 0;
    // Resolves name without blocking. done runs later on the UI thread with
    // every address found (none when the name does not resolve); it does not
    // run once context is gone.
    virtual void Resolve(const QString &name, QObject *context, Found done) = 0;
    virtual QList<HostInterface> Interfaces() = 0;

    // QHostInfo and QNetworkInterface.
    static HostLookup &System();
};
