#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// The certificate and key the relay serves TLS with: the user's own
// (--cert, --key), or one it made itself on first start and keeps in its
// state folder. Throws Exception with a message the user can act on.
class TlsIdentity
{
public:
    // The user's files: both readable, the key unencrypted and the
    // certificate's own.
    static TlsIdentity FromFiles(const QString &certPath, const QString &keyPath);
    // The relay's own in folder, made there when there is none yet.
    static TlsIdentity OwnIn(const QString &folder);
    // Where the relay keeps its own: the state folder (the daemon's under
    // systemd), as the history.
    static QString DefaultFolder();
    static constexpr const char *CertName = "tls-cert.pem";
    static constexpr const char *KeyName = "tls-key.pem";

    // "AB:CD:...", as `openssl x509 -noout -fingerprint -sha256` gives it.
    QString Fingerprint() const;
    static QString Fingerprint(const QSslCertificate &certificate);
    // For a server socket (the TLS port and the HTTPS page alike): this
    // certificate and key, TLS 1.2 at least, AEAD suites with forward
    // secrecy only, X25519 first.
    QSslConfiguration ServerConfiguration() const;

    QSslCertificate Certificate;
    QSslKey Key;
};
