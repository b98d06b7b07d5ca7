#pragma once

#include "ChatPort.h"
#include "HistoryOptions.h"
#include "RelayLimits.h"
#include "TlsOptions.h"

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
    // Announce the server on the network by DNS-SD.
    bool Announce = true;
    // What one connection may make the relay do.
    RelayLimits Limits;
    // Where the conversation is kept (no path: nowhere).
    HistoryOptions History;
    // The encrypted ports and the certificate (no port: none).
    TlsOptions Tls;
};
