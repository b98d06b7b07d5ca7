#pragma once

#include "core/tls/TlsOptions.h"
#include "protocol/ChatPort.h"
#include "protocol/CodePage.h"

#include <QString>

// What a client is made with, from the command line: nothing of it is
// looked up anywhere else.
struct ClientOptions
{
    // Where it connects when the address names no port.
    quint16 Port = ChatPort::Default;
    // 0: plain connections only, else TLS where the server at the typed
    // address says it offers it (the port is never assumed).
    quint16 TlsPort = TlsOptions::DefaultPort;
    // The encoding of what it sends and reads.
    CodePage::Encoding Encoding;
};
