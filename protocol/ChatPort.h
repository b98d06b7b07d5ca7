#pragma once

#include <QtGlobal>

// Telnet's port, which both the server and the client use unless the
// command line names another one.
namespace ChatPort {
constexpr quint16 Default = 23;
}
