#pragma once

#include <QList>
#include <functional>
#include <QObject>
#include <QString>

class AvahiQtPoll;
class QTimer;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

// Finds the servers that announce themselves on the local network
// (_brelvana._tcp, IPv4) from the moment it is made: Found once a server's
// address and port are known, Lost when it has gone from every interface.
// With no Avahi daemon it finds nothing and waits for one.
class ServiceBrowser : public QObject
{
    Q_OBJECT

public:
    explicit ServiceBrowser(QObject *parent = nullptr);
    ~ServiceBrowser() override;

signals:
    void Found(const QString &name, const QString &host, quint16 port);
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

    void connectClient();
    void dropClient();
    void browse(AvahiClient *client);
    void added(AvahiClient *client, int interface, const QString &name, const char *type, const char *domain);
    void removed(int interface, const QString &name);
    void resolved(const QString &name, const QString &host, quint16 port);
    void forgetAll();
    void later(std::function<void()> signal);

    AvahiQtPoll *poll = nullptr;
    QTimer *retry = nullptr;
    AvahiClient *client = nullptr;
    AvahiServiceBrowser *browser = nullptr;
    QList<Instance> instances;
};
