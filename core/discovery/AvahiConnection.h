#pragma once

#include <QObject>
#include <QTimer>

class AvahiQtPoll;
struct AvahiClient;
// Only ever passed on, never looked into.
Q_DECLARE_OPAQUE_POINTER(AvahiClient *)

// The life of one Avahi client on Qt's event loop: made on Open, made again
// when the daemon goes away (at once: it waits for the next daemon) or
// fails (after RetryMs), and tried again now and then while there is not
// even a system bus to reach a daemon on. Whoever uses it builds on the
// client while Running and forgets everything made from it on Dropped.
// Its signals come from inside Avahi's callbacks: handlers must not delete
// the connection's owner there.
class AvahiConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int RetryMs = 10000;

    explicit AvahiConnection(QObject *parent);
    ~AvahiConnection() override;

    void Open();
    // Makes a new client after ms; the old one is freed then (Dropped).
    void Reopen(int ms);
    AvahiClient *Client() const { return client; }

signals:
    // The daemon is there and the client may publish or browse.
    void Running(AvahiClient *client);
    // The daemon is (re)registering the host name, or has a collision.
    void Registering();
    // Waiting for a daemon that is not there (yet).
    void Connecting();
    // The client failed (error: Avahi's code); a new one follows.
    void Failed(int error);
    // No client could be made at all (error: Avahi's code); tried again.
    void Unavailable(int error);
    // The client and everything made from it are gone.
    void Dropped();

private:
    struct Callbacks;
    void close();

    AvahiQtPoll *poll;
    AvahiClient *client = nullptr;
    QTimer reopen;
};
