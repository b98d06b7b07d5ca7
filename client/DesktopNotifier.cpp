/*
 * Holds back bursts of notifications and hands what goes out to the freedesktop service over
 * D-Bus. Notify fills a single pending slot, then either calls send at once or starts the wait
 * timer, whose timeout calls send. The id in the service's reply is passed along with the next
 * call, which is how one notification replaces another.
 */
#include "client/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

namespace {

// Without a bus address libdbus may start one of its own (autolaunch):
// only a session that has a bus gets notifications.
bool sessionBusThere()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
    wait.setSingleShot(true);
    connect(&wait, &QTimer::timeout, this, &DesktopNotifier::send);
}

void DesktopNotifier::Notify(const QString &title, const QString &text, bool pressing)
{
    // A waiting pressing text gives way only to another pressing one; a waiting ordinary text
    // gives way to whatever comes next.
    if (!pending || pressing || !pendingPressing) {
        this->title = title;
        this->text = text;
        pendingPressing = pressing;
    }
    pending = true;
    if (wait.isActive())
        return;
    // Before the first send this equals MinInterval, so that one goes out at once. After a send
    // 1200 ms ago with MinInterval 5000, the timer runs for the remaining 3800 ms.
    const qint64 since = last.isValid() ? last.elapsed() : MinInterval;
    if (since >= MinInterval)
        send();
    else
        wait.start(int(MinInterval - since));
}

void DesktopNotifier::send()
{
    if (!pending)
        return;
    pending = false;
    pendingPressing = false;
    // The interval counts from here, and Notified is emitted, whether or not a bus is there.
    last.start();
    emit Notified(title, text);
    if (!sessionBusThere())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // A shownId of 0 asks for a new notification, and -1 leaves the expiry to the service. The
    // text is escaped because a body may be read as markup.
    call << QStringLiteral("Brelvana") << shownId << QStringLiteral("brelvana") << title << text.toHtmlEscaped()
         << QStringList() << QVariantMap() << int(-1);
    // No service, no notification: the error reply is simply dropped.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isValid())
            shownId = reply.value();
        w->deleteLater();
    });
}
