#pragma once

#include "core/discovery/AvahiConnection.h"

#include <QList>
#include <functional>
#include <QObject>
#include <QString>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

// Finds the servers that announce themselves on the local network
// (_brelvana._tcp, IPv4) from the moment it is made: Found once a server's
// address and port are known, Lost when it has gone from every interface.
// With no Avahi daemon it finds nothing and waits for one. A server that
// offers TLS announces its port and certificate's fingerprint too (TXT
// "tls=PORT", "fp=AB:CD:..."); 0 and empty when it does not.
class ServiceBrowser : public QObject
{
    Q_OBJECT

public:
    explicit ServiceBrowser(QObject *parent = nullptr);
    ~ServiceBrowser() override;

signals:
    void Found(const QString &name, const QString &host, quint16 port, const QString &fingerprint, quint16 tlsPort);
    void Lost(const QString &name);

private:
    struct Callbacks;
    friend struct Callbacks;

    // One announcement of a server: a server is seen once per interface.
    struct Instance
    {
        int interface = 0;
        QString name;
        AvahiServiceResolver *resolver = nullptr;
    };

    void browse(AvahiClient *client);
    void added(AvahiClient *client, int interface, const QString &name, const char *type, const char *domain);
    void removed(int interface, const QString &name);
    void resolved(const QString &name, const QString &host, quint16 port, const QString &fingerprint,
                  quint16 tlsPort);
    void forgetAll();
    void later(std::function<void()> signal);

    AvahiServiceBrowser *browser = nullptr;
    QList<Instance> instances;
    // Last: it goes first, and its client with the browser and resolvers.
    AvahiConnection avahi{this};
};
