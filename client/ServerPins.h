#pragma once

#include <QString>

// The fingerprints of the servers' certificates the user has trusted, as
// ssh keeps its known hosts: one for each host and TLS port, in the
// client's settings file under [otisci]; and under [tls], for each typed
// address ("host:port" of the plain port) that reached a trusted TLS
// server, that server's TLS port: the address's own word that it offers
// TLS there, so that its pin applies to it and to no other address.
namespace ServerPins {

// "host:port" ("[v6]:port"), the host in lower case.
QString Key(const QString &host, quint16 port);
// Empty when that server was never trusted.
QString Fingerprint(const QString &key);
void Pin(const QString &key, const QString &fingerprint);
void Forget(const QString &key);
// 0 when that plain address never reached a trusted TLS server.
quint16 TlsPort(const QString &plainKey);
void SetTlsPort(const QString &plainKey, quint16 tlsPort);
// The settings file, and how a pin's line in it starts ("KEY="), for a
// person who removes one by hand.
QString File();
QString FileLine(const QString &key);

}
