#pragma once

#include <QtGlobal>

// The TCP port that both the server and the client use: 23 unless the
// command line names another one.
namespace ChatPort {
constexpr quint16 Default = 23;
quint16 Get();
void Set(quint16 port);
}
