/*
 * Turns Avahi's callbacks into Found and Lost signals. Once the connection reports Running, one
 * browser watches for the service type, and each server it sees on an interface gets an entry in
 * the list with its own resolver, whose answers become Found. A removal frees that resolver, and
 * Lost follows when no other interface still has the name. The browser and resolvers belong to the
 * Avahi client, so their pointers are dropped without being freed when the client goes. Signals
 * leave through the event loop, outside Avahi's callbacks.
 */
#include "core/discovery/ServiceBrowser.h"

#include "core/discovery/ServiceAnnouncer.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace {

// The value of "key=value" in a TXT record; empty when it is not there.
QString TxtValue(AvahiStringList *txt, const char *key)
{
    // The pair call allocates the key and value copies, so both are given back with avahi_free
    // once the text is copied out. An item without "=" leaves the value null and gives an empty
    // string.
    AvahiStringList *item = avahi_string_list_find(txt, key);
    char *k = nullptr;
    char *value = nullptr;
    size_t size = 0;
    if (!item || avahi_string_list_get_pair(item, &k, &value, &size) < 0)
        return QString();
    const QString out = value ? QString::fromUtf8(value, qsizetype(size)) : QString();
    avahi_free(k);
    avahi_free(value);
    return out;
}

}


// Avahi's C interface takes plain function pointers, so these are static and get the
// ServiceBrowser back from userdata.
struct ServiceBrowser::Callbacks
{
    static void browser(AvahiServiceBrowser *b, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                        const char *name, const char *type, const char *domain, AvahiLookupResultFlags,
                        void *userdata)
    {
        auto *self = static_cast<ServiceBrowser *>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            self->added(avahi_service_browser_get_client(b), interface, QString::fromUtf8(name), type, domain);
            break;
        case AVAHI_BROWSER_REMOVE:
            self->removed(interface, QString::fromUtf8(name));
            break;
        // Lost is queued for the known names before the connection is reopened, because the
        // Dropped handler empties the list they are read from.
        case AVAHI_BROWSER_FAILURE:
            self->forgetAll();
            self->avahi.Reopen(AvahiConnection::RetryMs);
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
        }
    }

    static void resolver(AvahiServiceResolver *, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char *name, const char *, const char *, const char *, const AvahiAddress *address,
                         uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<ServiceBrowser *>(userdata);
        QString host;
        QString fingerprint;
        quint16 tlsPort = 0;
        // Any other event leaves the host empty, which resolved() ignores, so a failed lookup
        // reports nothing.
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            host = QString::fromLatin1(text);
            // Missing or malformed text converts to 0, and the range check comes before the
            // narrowing: "tls=70000" would otherwise wrap to 4464. Without a valid port the
            // fingerprint stays empty too.
            const uint tls = TxtValue(txt, "tls").toUInt();
            if (tls > 0 && tls <= 65535) {
                tlsPort = quint16(tls);
                fingerprint = TxtValue(txt, "fp").trimmed().toUpper();
            }
        }
        self->resolved(QString::fromUtf8(name), host, port, fingerprint, tlsPort);
    }
};

ServiceBrowser::ServiceBrowser(QObject *parent)
    : QObject(parent)
{
    // The handlers are connected before Open, so that no signal sent while opening is missed.
    connect(&avahi, &AvahiConnection::Running, this, &ServiceBrowser::browse);
    // The daemon went away (its servers with it): a new client waits for
    // the next one.
    connect(&avahi, &AvahiConnection::Failed, this, &ServiceBrowser::forgetAll);
    connect(&avahi, &AvahiConnection::Dropped, this, [this] {
        // The client frees its browser and resolvers.
        browser = nullptr;
        // Cleared without freeing the resolvers: the pointers are already dead, and removed() must
        // not find them later.
        instances.clear();
    });
    avahi.Open();
}

ServiceBrowser::~ServiceBrowser() = default;

void ServiceBrowser::browse(AvahiClient *c)
{
    // A browser that still exists is kept, since a second one would report the same servers twice.
    if (browser)
        return;
    // IPv4, as the address field takes it.
    browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, ServiceAnnouncer::Type, nullptr,
                                        AvahiLookupFlags(0), &Callbacks::browser, this);
}

void ServiceBrowser::added(AvahiClient *c, int interface, const QString &name, const char *type, const char *domain)
{
    // The entry is kept even if the resolver could not be made, so removed() still counts this
    // interface and checks for null before freeing.
    Instance instance;
    instance.interface = interface;
    instance.name = name;
    instance.resolver = avahi_service_resolver_new(c, interface, AVAHI_PROTO_INET, name.toUtf8().constData(), type,
                                                   domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                                   &Callbacks::resolver, this);
    instances.append(instance);
}

void ServiceBrowser::removed(int interface, const QString &name)
{
    // Walks backwards so that removeAt shifts no entry still to be visited. With a server on
    // interfaces 2 and 3, its removal from 2 leaves the entry for 3 and stays quiet; the removal
    // from 3 then sends Lost.
    bool remains = false;
    for (qsizetype i = instances.size() - 1; i >= 0; --i) {
        Instance &instance = instances[i];
        if (instance.name != name)
            continue;
        if (instance.interface != interface) {
            remains = true;
            continue;
        }
        if (instance.resolver)
            avahi_service_resolver_free(instance.resolver);
        instances.removeAt(i);
    }
    if (!remains)
        later([this, name] { emit Lost(name); });
}

void ServiceBrowser::resolved(const QString &name, const QString &host, quint16 port, const QString &fingerprint,
                              quint16 tlsPort)
{
    // The resolver stays until the server goes: a server that comes back
    // under the same name on another port is the same entry, found again.
    if (!host.isEmpty())
        later([this, name, host, port, fingerprint, tlsPort] { emit Found(name, host, port, fingerprint, tlsPort); });
}

void ServiceBrowser::forgetAll()
{
    // A server seen on several interfaces is told as Lost once. The entries stay in place here, as
    // their resolvers still belong to the client; the Dropped handler clears them.
    QStringList names;
    for (const Instance &instance : std::as_const(instances)) {
        if (!names.contains(instance.name))
            names.append(instance.name);
    }
    for (const QString &name : std::as_const(names))
        later([this, name] { emit Lost(name); });
}

void ServiceBrowser::later(std::function<void()> signal)
{
    // Whoever listens may well delete this browser: never from inside
    // Avahi's callbacks.
    QMetaObject::invokeMethod(this, std::move(signal), Qt::QueuedConnection);
}
