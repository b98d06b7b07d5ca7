#pragma once

#include "core/discovery/AvahiConnection.h"

#include <QObject>
#include <QString>

struct AvahiClient;
struct AvahiEntryGroup;

// Announces the server on the local network by DNS-SD (Avahi), as
// "Brelvana na HOST" of type _brelvana._tcp on the listening port. A name
// that is taken gets the next alternative, a daemon that is not running or
// restarts is waited for, and a host name change re-registers. No daemon is
// no error: the server says so once in its log and serves as before.
class ServiceAnnouncer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *Type = "_brelvana._tcp";
    static constexpr const char *PageType = "_http._tcp";

    explicit ServiceAnnouncer(QObject *parent = nullptr);
    ~ServiceAnnouncer() override;

    void Start(const QString &host, quint16 port);
    // Announces the chat page too, as _http._tcp under the same name.
    void SetPagePort(quint16 port);
    // Says the TLS port and the certificate's fingerprint in the TXT
    // record (tls=, fp=), for clients that check whom they reach.
    void SetTls(quint16 port, const QString &fingerprint);
    // The name announced, or to be announced once the daemon is there.
    QString Name() const { return name; }

    // "Brelvana na HOST", cut to what one DNS label holds.
    static QString InstanceName(const QString &host);

signals:
    // At most once: why the server is not announced.
    void Logged(const QString &line);
    // Each time the daemon confirms the name.
    void Announced(const QString &name);

private:
    struct Callbacks;
    friend struct Callbacks;

    void addService(AvahiClient *client);
    void nextName();
    void notAnnounced(int error);

    AvahiEntryGroup *group = nullptr;
    QString name;
    quint16 port = 0;
    quint16 pagePort = 0;
    quint16 tlsPort = 0;
    QString fingerprint;
    // Said why it is not announced, or has been announced: either way
    // nothing more goes into the log.
    bool said = false;
    // Last: it goes first, and its client with the service.
    AvahiConnection avahi{this};
};
