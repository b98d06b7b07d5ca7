/*
 * Publishes the chat service, and a web page if it has a port, through one Avahi entry group.
 * Start opens the connection; its Running signal leads to addService, which fills the group and
 * commits it, and the group's callback later tells how that ended. A name collision at either
 * point changes name and tries again, so the announced name may differ from the one Start made.
 * The group pointer is valid only as long as its client and is cleared on Dropped. What is
 * reported goes out through queued calls, outside Avahi's callbacks.
 */
#include "core/discovery/ServiceAnnouncer.h"


#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>


namespace {

// One DNS label.
constexpr int MaxNameBytes = 63;

}

struct ServiceAnnouncer::Callbacks
{
    static void group(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<ServiceAnnouncer *>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            // Once announced, a daemon that restarts is only waited for.
            self->said = true;
            // A copy, since a later collision may change name before the queued call runs.
            const QString established = self->name;
            QMetaObject::invokeMethod(self, [self, established] { emit self->Announced(established); },
                                      Qt::QueuedConnection);
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone else on the network has the name.
            self->nextName();
            // Fills the same group again under the new name; the client is taken from the group
            // that called.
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
    : QObject(parent)
{
    connect(&avahi, &AvahiConnection::Running, this, &ServiceAnnouncer::addService);
    connect(&avahi, &AvahiConnection::Registering, this, [this] {
        // The host name is being (re)registered: withdraw, and announce
        // again once the daemon runs.
        if (group)
            avahi_entry_group_reset(group);
    });
    connect(&avahi, &AvahiConnection::Connecting, this, [this] { notAnnounced(AVAHI_ERR_NO_DAEMON); });
    connect(&avahi, &AvahiConnection::Failed, this, [this](int error) {
        // A daemon that went away is waited for without a word.
        if (error != AVAHI_ERR_DISCONNECTED)
            notAnnounced(error);
    });
    connect(&avahi, &AvahiConnection::Unavailable, this, &ServiceAnnouncer::notAnnounced);
    // The group goes with its client.
    connect(&avahi, &AvahiConnection::Dropped, this, [this] { group = nullptr; });
}

ServiceAnnouncer::~ServiceAnnouncer() = default;

void ServiceAnnouncer::Start(const QString &host, quint16 listening)
{
    name = InstanceName(host);
    port = listening;
    // Last, because Running may be signalled from within Open, and addService then needs name and
    // port.
    avahi.Open();
}

void ServiceAnnouncer::SetPagePort(quint16 listening)
{
    pagePort = listening;
    // Already announced: again, with the page.
    if (avahi.Client() && group)
        addService(avahi.Client());
}

void ServiceAnnouncer::SetTls(quint16 listening, const QString &certificateFingerprint)
{
    tlsPort = listening;
    fingerprint = certificateFingerprint;
    // Without a group there is nothing to replace: the values are kept, and the next addService
    // publishes them.
    if (avahi.Client() && group)
        addService(avahi.Client());
}

QString ServiceAnnouncer::InstanceName(const QString &host)
{
    // The prefix takes 12 bytes, which leaves 51 for the host before the cutting starts.
    QString result = QStringLiteral("Brelvana na ") + host;
    // Measured in UTF-8 bytes but cut in UTF-16 units: a surrogate pair goes as a whole, so no
    // half character is left at the end. A host of 60 ASCII letters makes 72 bytes and loses its
    // last 9.
    while (result.toUtf8().size() > MaxNameBytes)
        result.chop(result.size() >= 2 && result.at(result.size() - 1).isLowSurrogate() ? 2 : 1);
    return result;
}

// Takes the client as an argument, since Client() may still be null when Running comes from within
// Open.
void ServiceAnnouncer::addService(AvahiClient *c)
{
    if (!group) {
        group = avahi_entry_group_new(c, &Callbacks::group, this);
        if (!group) {
            notAnnounced(avahi_client_errno(c));
            return;
        }
    }
    // Empties the group, so a repeated call replaces what was announced before instead of adding
    // to it.
    avahi_entry_group_reset(group);
    // A name another program on this machine has already is refused here
    // rather than reported as a collision later.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Built anew on each attempt, as it is freed after the call; without TLS it stays null and
        // the service has no TXT pairs.
        AvahiStringList *txt = nullptr;
        if (tlsPort != 0) {
            txt = avahi_string_list_add_pair(txt, "fp", fingerprint.toLatin1().constData());
            txt = avahi_string_list_add_pair(txt, "tls", QByteArray::number(tlsPort).constData());
        }
        const int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                AvahiPublishFlags(0), name.toUtf8().constData(),
                                                                Type, nullptr, nullptr, port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            nextName();
            // The retry starts from an empty group again.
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
            // Returns before the commit, so the chat service added above is not announced either.
            if (page < 0) {
                notAnnounced(page);
                return;
            }
        }
        // Only starts the registration: success or a collision on the network comes later, to the
        // group's callback.
        const int committed = avahi_entry_group_commit(group);
        if (committed < 0)
            notAnnounced(committed);
        return;
    }
}

void ServiceAnnouncer::nextName()
{
    // Avahi adds a number or raises it: "name" becomes "name #2", then "name #3". The string is
    // Avahi's allocation, hence avahi_free.
    char *next = avahi_alternative_service_name(name.toUtf8().constData());
    name = QString::fromUtf8(next);
    avahi_free(next);
}

void ServiceAnnouncer::notAnnounced(int error)
{
    // The flag is shared with a successful announcement: after the first outcome of either kind,
    // failures stay silent, so repeated tries do not repeat the message.
    if (said)
        return;
    said = true;
    // Both codes are told as a daemon that is not running; other errors use Avahi's own text.
    const bool noDaemon = error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DBUS_ERROR;
    const QString reason = noDaemon ? tr("avahi-daemon nije pokrenut") : QString::fromUtf8(avahi_strerror(error));
    const QString line = tr("DNS-SD: server nije objavljen na mreži (%1).").arg(reason);
    // After the caller's own work, and never inside Avahi's callbacks.
    QMetaObject::invokeMethod(this, [this, line] { emit Logged(line); }, Qt::QueuedConnection);
}
