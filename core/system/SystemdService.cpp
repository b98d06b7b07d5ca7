/*
 * Takes over listening sockets from systemd and reports the service's state to it through
 * sd_notify. The latest text is kept apart from the last one sent, and a one-shot timer starts
 * with each status sent. While it runs, NotifyStatus only stores the text; when it fires, a text
 * that differs goes out and the timer starts again.
 */
#include "core/system/SystemdService.h"

#include "core/base/Exception.h"

#include <systemd/sd-daemon.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

SystemdService::SystemdService(QObject *parent)
    : QObject(parent)
{
    statusPause.setSingleShot(true);
    statusPause.setInterval(1000);
    connect(&statusPause, &QTimer::timeout, this, [this] {
        if (status != sentStatus)
            sendStatus();
    });
}

QList<qintptr> SystemdService::ListenDescriptors()
{
    // The variables go, so that nothing started later takes the sockets
    // for its own; the descriptors are close-on-exec from here on.
    const int count = sd_listen_fds(1);
    // A failure comes back as a negative errno, hence the minus for strerror.
    if (count < 0)
        throw Exception(SystemdService::tr("Utičnice koje je dao systemd nisu upotrebljive: %1.")
                            .arg(QString::fromLocal8Bit(strerror(-count))));
    QList<qintptr> descriptors;
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        // Zero means another kind of descriptor and a negative result a failed check; both throw.
        if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0)
            throw Exception(SystemdService::tr("Deskriptor %1 koji je dao systemd nije TCP utičnica koja sluša "
                                               "(ListenStream= u jedinici .socket).")
                                .arg(fd));
        descriptors.append(fd);
    }
    return descriptors;
}

quint16 SystemdService::LocalPort(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return 0;
}

void SystemdService::NotifyReady(const QString &text)
{
    status = text;
    sentStatus = text;
    sd_notify(0, QByteArray("READY=1\nSTATUS=" + text.toUtf8()).constData());
    statusPause.start();
}

void SystemdService::NotifyStatus(const QString &text)
{
    status = text;
    // With A, B and C set within one second, A goes at once, B is overwritten and C goes when the
    // timer fires.
    if (!statusPause.isActive() && status != sentStatus)
        sendStatus();
}

void SystemdService::NotifyStopping()
{
    // A status still waiting is dropped, so the timer sends none after STOPPING.
    statusPause.stop();
    sd_notify(0, "STOPPING=1");
}

void SystemdService::sendStatus()
{
    sentStatus = status;
    sd_notify(0, QByteArray("STATUS=" + status.toUtf8()).constData());
    statusPause.start();
}
