#pragma once

#include "core/net/TServerWinSocket.h"

#include <QString>

// Where to connect, as the server shows it: "Adresa: 192.168.0.7 port:23";
// an address that could not be found shows as 127.0.0.1.
QString AddressCaption(const TInAddr &address, quint16 port);
