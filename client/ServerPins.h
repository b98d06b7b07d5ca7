#pragma once

#include <QString>

// The fingerprints of the servers' certificates the user has trusted, as
// ssh keeps its known hosts: one for each host and TLS port, in the
// client's settings file under [otisci].
namespace ServerPins {

// "host:port" ("[v6]:port"), the host in lower case.
QString Key(const QString &host, quint16 tlsPort);
// Empty when that server was never trusted.
QString Fingerprint(const QString &key);
void Pin(const QString &key, const QString &fingerprint);
void Forget(const QString &key);
// The settings file, and how a pin's line in it starts ("KEY="), for a
// person who removes one by hand.
QString File();
QString FileLine(const QString &key);

}
