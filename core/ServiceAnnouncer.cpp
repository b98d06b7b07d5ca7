#include "ServiceAnnouncer.h"

#include "AvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QTimer>

namespace {

bool enabled = true;
constexpr int RetryMs = 10000;
// One DNS label.
constexpr int MaxNameBytes = 63;

}

struct ServiceAnnouncer::Callbacks
{
    static void client(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<ServiceAnnouncer *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->addService(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)registered: withdraw, and announce
            // again once the daemon runs.
            if (self->group)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->notAnnounced(AVAHI_ERR_NO_DAEMON);
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(c);
            if (error != AVAHI_ERR_DISCONNECTED)
                self->notAnnounced(error);
            // Not inside the client's own callback: a new client at once
            // when the daemon went away (it waits for the next one), later
            // for any other failure.
            QTimer::singleShot(error == AVAHI_ERR_DISCONNECTED ? 0 : RetryMs, self, [self] {
                self->dropClient();
                self->connectClient();
            });
            break;
        }
        }
    }

    static void group(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<ServiceAnnouncer *>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            // Once announced, a daemon that restarts is only waited for.
            self->said = true;
            const QString established = self->name;
            QMetaObject::invokeMethod(self, [self, established] { emit self->Announced(established); },
                                      Qt::QueuedConnection);
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone else on the network has the name.
            self->nextName();
            self->addService(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->notAnnounced(avahi_client_errno(avahi_entry_group_get_client(g)));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

ServiceAnnouncer::ServiceAnnouncer(QObject *parent)
    : QObject(parent), poll(new AvahiQtPoll(this)), retry(new QTimer(this))
{
    retry->setSingleShot(true);
    retry->setInterval(RetryMs);
    connect(retry, &QTimer::timeout, this, &ServiceAnnouncer::connectClient);
}

ServiceAnnouncer::~ServiceAnnouncer()
{
    // Withdraws the service; the poll's watches go with the client.
    dropClient();
}

void ServiceAnnouncer::Start(const QString &host, quint16 listening)
{
    name = InstanceName(host);
    port = listening;
    connectClient();
}

void ServiceAnnouncer::SetPagePort(quint16 listening)
{
    pagePort = listening;
    // Already announced: again, with the page.
    if (client && group)
        addService(client);
}

QString ServiceAnnouncer::InstanceName(const QString &host)
{
    QString result = QStringLiteral("Brelvana na ") + host;
    while (result.toUtf8().size() > MaxNameBytes)
        result.chop(result.size() >= 2 && result.at(result.size() - 1).isLowSurrogate() ? 2 : 1);
    return result;
}

bool ServiceAnnouncer::Enabled()
{
    return enabled;
}

void ServiceAnnouncer::SetEnabled(bool on)
{
    enabled = on;
}

void ServiceAnnouncer::connectClient()
{
    if (client)
        return;
    int error = 0;
    // The callback may already run in here, with the new client as its
    // argument.
    AvahiClient *created = avahi_client_new(poll->Api(), AVAHI_CLIENT_NO_FAIL, &Callbacks::client, this, &error);
    if (!created) {
        // Freed with the client that failed.
        group = nullptr;
        notAnnounced(error);
        retry->start();
        return;
    }
    client = created;
}

void ServiceAnnouncer::dropClient()
{
    if (client)
        avahi_client_free(client);
    client = nullptr;
    group = nullptr;
}

void ServiceAnnouncer::addService(AvahiClient *c)
{
    if (!group) {
        group = avahi_entry_group_new(c, &Callbacks::group, this);
        if (!group) {
            notAnnounced(avahi_client_errno(c));
            return;
        }
    }
    avahi_entry_group_reset(group);
    // A name another program on this machine has already is refused here
    // rather than reported as a collision later.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         AvahiPublishFlags(0), name.toUtf8().constData(), Type,
                                                         nullptr, nullptr, port, static_cast<const char *>(nullptr));
        if (result == AVAHI_ERR_COLLISION) {
            nextName();
            avahi_entry_group_reset(group);
            continue;
        }
        if (result < 0) {
            notAnnounced(result);
            return;
        }
        // The page under the same name: a browser that looks for web
        // pages on the network finds it.
        if (pagePort != 0) {
            const int page = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           AvahiPublishFlags(0), name.toUtf8().constData(), PageType,
                                                           nullptr, nullptr, pagePort, "path=/",
                                                           static_cast<const char *>(nullptr));
            if (page < 0) {
                notAnnounced(page);
                return;
            }
        }
        const int committed = avahi_entry_group_commit(group);
        if (committed < 0)
            notAnnounced(committed);
        return;
    }
}

void ServiceAnnouncer::nextName()
{
    char *next = avahi_alternative_service_name(name.toUtf8().constData());
    name = QString::fromUtf8(next);
    avahi_free(next);
}

void ServiceAnnouncer::notAnnounced(int error)
{
    if (said)
        return;
    said = true;
    const bool noDaemon = error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DBUS_ERROR;
    const QString reason = noDaemon ? QStringLiteral("avahi-daemon nije pokrenut") : QString::fromUtf8(avahi_strerror(error));
    const QString line = QStringLiteral("DNS-SD: server nije objavljen na mreži (%1).").arg(reason);
    // After the caller's own work, and never inside Avahi's callbacks.
    QMetaObject::invokeMethod(this, [this, line] { emit Logged(line); }, Qt::QueuedConnection);
}
