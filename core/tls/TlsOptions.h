#pragma once

#include "protocol/ChatPort.h"

#include <QString>

// The relay's encrypted ports and its certificate.
struct TlsOptions
{
    static constexpr quint16 DefaultPort = ChatPort::Tls;
    static constexpr quint16 DefaultWebPort = ChatPort::TlsPage;

    // The chat over TLS (0: off).
    quint16 Port = 0;
    // The chat page over HTTPS and WSS, while TLS is on (0: off).
    quint16 WebPort = 0;
    // A certificate and key of the user's; none: the relay's own, made in
    // its state folder on first start.
    QString CertPath;
    QString KeyPath;
    // The plain port only tells where the encrypted one is.
    bool Require = false;
};
