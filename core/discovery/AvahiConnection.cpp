#include "core/discovery/AvahiConnection.h"

#include "core/discovery/AvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

struct AvahiConnection::Callbacks
{
    static void client(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<AvahiConnection *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            emit self->Running(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            emit self->Registering();
            break;
        case AVAHI_CLIENT_CONNECTING:
            emit self->Connecting();
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(c);
            emit self->Failed(error);
            // Not inside the client's own callback.
            self->reopen.start(error == AVAHI_ERR_DISCONNECTED ? 0 : RetryMs);
            break;
        }
        }
    }
};

AvahiConnection::AvahiConnection(QObject *parent)
    : QObject(parent), poll(new AvahiQtPoll(this))
{
    reopen.setSingleShot(true);
    connect(&reopen, &QTimer::timeout, this, [this] {
        close();
        Open();
    });
}

AvahiConnection::~AvahiConnection()
{
    // What was published is withdrawn; the poll's watches go with the client.
    if (client)
        avahi_client_free(client);
}

void AvahiConnection::Open()
{
    if (client)
        return;
    int error = 0;
    // The callback may already run in here, with the new client as its
    // argument.
    AvahiClient *created = avahi_client_new(poll->Api(), AVAHI_CLIENT_NO_FAIL, &Callbacks::client, this, &error);
    if (!created) {
        // What the failed client made was freed with it.
        emit Dropped();
        emit Unavailable(error);
        reopen.start(RetryMs);
        return;
    }
    client = created;
}

void AvahiConnection::Reopen(int ms)
{
    reopen.start(ms);
}

void AvahiConnection::close()
{
    if (client)
        avahi_client_free(client);
    client = nullptr;
    emit Dropped();
}
