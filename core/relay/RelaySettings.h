#pragma once

#include "protocol/ChatPort.h"
#include "protocol/CodePage.h"
#include "core/history/HistoryOptions.h"
#include "core/base/RelayLimits.h"
#include "core/tls/TlsOptions.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

class HostLookup;

// What a relay is told when it is made: by the command line in the
// programs, by each test for itself. Nothing reads it from anywhere else.
struct RelaySettings
{
    // The port the server listens on and the client window connects to.
    quint16 Port = ChatPort::Default;
    // Where the chat page is served (0: nowhere).
    quint16 WebPort = 8023;
    // The old wire format, for peers that rely on it.
    bool Legacy = false;
    // The old format's one encoding, and the code page of connections
    // that do not speak UTF-8.
    CodePage::Encoding Encoding;
    // Announce the server on the network by DNS-SD.
    bool Announce = true;
    // What one connection may make the relay do.
    RelayLimits Limits;
    // Where the conversation is kept (no path: nowhere).
    HistoryOptions History;
    // The SHA-256 of the room's passphrase (empty: none is asked for); the
    // passphrase itself is kept nowhere.
    QByteArray PassphraseDigest;
    // The encrypted ports and the certificate (no port: none).
    TlsOptions Tls;

    // How the page's and the TLS ports were chosen. A default one that
    // cannot be had (taken, or below 1024 without the right) is a log
    // line and the relay goes on without it; one the user named ends the
    // start; "any" lets the kernel pick a free one, which the log tells.
    enum class PortChoice { Default, Given, Any };
    PortChoice WebPortChoice = PortChoice::Default;
    PortChoice TlsPortChoice = PortChoice::Default;
    PortChoice WebTlsPortChoice = PortChoice::Default;
    // Every port listens on these addresses only (none: on every one).
    QList<QHostAddress> Addresses;
    // How the relay resolves its own name for its address line (none:
    // the system's resolver); it must outlive the relay.
    HostLookup *Lookup = nullptr;
};
