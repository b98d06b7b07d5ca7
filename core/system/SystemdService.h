#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// The relay as a systemd service: the listening sockets systemd hands over
// (socket activation) and the notifications a Type=notify unit expects.
// Outside systemd there are no sockets and every notification is a no-op.
class SystemdService : public QObject
{
    Q_OBJECT

public:
    explicit SystemdService(QObject *parent = nullptr);

    // The listening stream sockets passed to this process, in order; none
    // when it was not socket-activated. Throws Exception for a descriptor
    // that is not a listening stream socket: the unit is wrong.
    static QList<qintptr> ListenDescriptors();
    // The port a listening socket is bound to (0 when it is none).
    static quint16 LocalPort(qintptr descriptor);

    // Accepting now, with status as the first status line.
    void NotifyReady(const QString &status);
    // A new status line. Sent at once, then at most once a second: the
    // latest line wins, so a burst of connections costs a few datagrams.
    void NotifyStatus(const QString &text);
    void NotifyStopping();

private:
    void sendStatus();

    QTimer statusPause;
    QString status;
    QString sentStatus;
};
