#pragma once

#include <QtGlobal>

// Telnet's port, which both the server and the client use unless the
// command line names another one; telnets' port for the chat over TLS,
// and the encrypted page's.
namespace ChatPort {
constexpr quint16 Default = 23;
constexpr quint16 Tls = 992;
constexpr quint16 TlsPage = 8992;
}
