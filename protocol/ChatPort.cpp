/*
 * Holds one port for the whole process, the default until Set.
 */
#include "ChatPort.h"

namespace {
quint16 current = ChatPort::Default;
}

quint16 ChatPort::Get() { return current; }
void ChatPort::Set(quint16 port) { current = port; }
