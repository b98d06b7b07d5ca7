#pragma once

#include "core/relay/RelaySettings.h"

#include <QHostAddress>
#include <QList>

#include <functional>

// One door of the relay: what it serves, on which port and addresses, or
// on a socket already listening that systemd handed over. The settings
// make the table; the relay starts it row by row in the order of Kind.
struct Endpoint
{
    // In the order they start: TLS first, so that a certificate that
    // cannot be had ends the start before anything listens.
    enum class Kind { Tls, SecurePage, Chat, Page };

    Kind What = Kind::Chat;
    // 0 with the choice Any: one the kernel picks.
    quint16 Port = 0;
    // How the port was chosen: a default one that cannot be had is only
    // a log line; one the user named ends the start.
    RelaySettings::PortChoice Choice = RelaySettings::PortChoice::Given;
    // None: every address.
    QList<QHostAddress> Addresses;
    // A socket already listening (systemd's), or -1.
    qintptr Descriptor = -1;

    bool Adopted() const { return Descriptor >= 0; }
    // "any" or the port, as a log line tells it.
    QString PortText() const;

    // The rows the settings ask for: a port of 0 is none (unless "any"),
    // the secure page only with TLS, no page in the old format.
    static QList<Endpoint> FromSettings(const RelaySettings &settings);
    // The rows of sockets systemd handed over, each told by its port: the
    // TLS port's and the secure page's (one each, only with TLS), the
    // page's (one), the chat's (the rest).
    static QList<Endpoint> Adopted(const RelaySettings &settings, const QList<qintptr> &descriptors,
                                   const std::function<quint16(qintptr)> &portOf);
};
