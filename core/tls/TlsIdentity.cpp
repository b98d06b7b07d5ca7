#include "core/tls/TlsIdentity.h"

#include "core/base/Exception.h"
#include "core/base/StateFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCipher>
#include <QSysInfo>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ten years of 365 days plus three leap days: 3650 + 3.
constexpr int ValidDays = 3653;

// The overload is picked by pointer type, so Owned frees each OpenSSL object with its own
// function, also when an exception leaves the scope.
struct Free
{
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

QString sslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QCoreApplication::translate("TlsIdentity", "nepoznata greška");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

QByteArray readAll(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QCoreApplication::translate("TlsIdentity", "ne mogu da pročitam %1 %2: %3").arg(what, path, file.errorString()));
    // Bounded: a certificate chain is a few KB, and a device is no file.
    QByteArray bytes = file.read(1024 * 1024);
    if (bytes.isEmpty())
        throw Exception(QCoreApplication::translate("TlsIdentity", "%1 %2 je prazan").arg(what, path));
    return bytes;
}

Owned<BIO> memory(const QByteArray &bytes)
{
    // The BIO reads the array's memory without copying it, so bytes must outlive the returned
    // object.
    return Owned<BIO>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// Never asks for a passphrase: a relay that starts by itself has nobody to ask.
int noPassphrase(char *, int, int, void *)
{
    // A negative result makes OpenSSL fail on an encrypted key; with no callback it would prompt
    // on the terminal.
    return -1;
}

QByteArray toPem(const std::function<int(BIO *)> &write)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    // The memory belongs to the BIO, so the bytes are copied out before it is freed. An empty
    // result tells the caller that writing failed.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// Written whole or not at all, and never readable by others on the way: a
// file only this user can open, renamed into place.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw Exception(QCoreApplication::translate("TlsIdentity", "ne mogu da upišem %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    bool ok = ::fchmod(fd, mode) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int cause = ok ? errno : error;
        ::unlink(temp.constData());
        throw Exception(QCoreApplication::translate("TlsIdentity", "ne mogu da upišem %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(cause))));
    }
}

// A P-256 key and a certificate for it, signed by itself, for ten years,
// in the host's name.
std::pair<QByteArray, QByteArray> makeOwn()
{
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> certificate(X509_new());
    Owned<BIGNUM> serial(BN_new());
    if (!key || !certificate || !serial)
        throw Exception(sslError());
    QByteArray host = QSysInfo::machineHostName().toUtf8().left(64);
    if (host.isEmpty())
        host = "localhost";
    X509_NAME *name = X509_get_subject_name(certificate.get());
    const bool made = X509_set_version(certificate.get(), X509_VERSION_3) == 1
        && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
        && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr
        && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr
        && X509_time_adj_ex(X509_getm_notAfter(certificate.get()), ValidDays, 0, nullptr) != nullptr
        && X509_set_pubkey(certificate.get(), key.get()) == 1
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(host.constData()),
                                      int(host.size()), -1, 0) == 1
        && X509_set_issuer_name(certificate.get(), name) == 1;
    if (!made)
        throw Exception(sslError());
    // A leaf, not an authority: it signs nothing else.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    Owned<X509_EXTENSION> leaf(X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:FALSE"));
    // The names it is reached by, where clients look for them (the common
    // name alone is no longer read): the host, its name on the LAN's
    // multicast DNS, and this machine itself.
    QByteArray names;
    for (const char c : host)
        if (QChar::isLetterOrNumber(uchar(c)) ? uchar(c) < 0x80 : (c == '-' || c == '.'))
            names += c;
    if (!names.isEmpty() && names != "localhost")
        names = "DNS:" + names + ",DNS:" + names + ".local,";
    names += "DNS:localhost,IP:127.0.0.1,IP:::1";
    Owned<X509_EXTENSION> alternative(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.constData()));
    if (!leaf || !alternative || X509_add_ext(certificate.get(), leaf.get(), -1) != 1
        || X509_add_ext(certificate.get(), alternative.get(), -1) != 1
        || X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw Exception(sslError());
    const QByteArray keyPem = toPem([&key](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certPem = toPem([&certificate](BIO *bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    if (keyPem.isEmpty() || certPem.isEmpty())
        throw Exception(sslError());
    return {certPem, keyPem};
}

}

TlsIdentity TlsIdentity::FromFiles(const QString &certPath, const QString &keyPath)
{
    const QByteArray certPem = readAll(certPath, QCoreApplication::translate("TlsIdentity", "sertifikat"));
    const QByteArray keyPem = readAll(keyPath, QCoreApplication::translate("TlsIdentity", "ključ"));
    Owned<BIO> certBio = memory(certPem), keyBio = memory(keyPem);
    Owned<X509> certificate(PEM_read_bio_X509(certBio.get(), nullptr, noPassphrase, nullptr));
    if (!certificate) {
        ERR_clear_error();
        throw Exception(QCoreApplication::translate("TlsIdentity", "%1 nije sertifikat u obliku PEM").arg(certPath));
    }
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
    if (!key) {
        ERR_clear_error();
        throw Exception(QCoreApplication::translate("TlsIdentity", "%1 nije privatni ključ u obliku PEM (bez lozinke)").arg(keyPath));
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        throw Exception(QCoreApplication::translate("TlsIdentity", "sertifikat %1 i ključ %2 ne idu zajedno").arg(certPath, keyPath));
    }
    TlsIdentity identity;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (!chain.isEmpty())
        identity.Certificate = chain.constFirst();
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        identity.Key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!identity.Key.isNull())
            break;
    }
    // What Qt does not read itself (Ed25519) it takes as OpenSSL's own key.
    if (identity.Key.isNull())
        identity.Key = QSslKey(Qt::HANDLE(key.release()), QSsl::PrivateKey);
    if (identity.Certificate.isNull() || identity.Key.isNull())
        throw Exception(QCoreApplication::translate("TlsIdentity", "sertifikat %1 ili ključ %2 ne može da se upotrebi").arg(certPath, keyPath));
    return identity;
}

TlsIdentity TlsIdentity::OwnIn(const QString &folder)
{
    const QString certPath = folder + u'/' + QLatin1StringView(CertName);
    const QString keyPath = folder + u'/' + QLatin1StringView(KeyName);
    if (!QFileInfo::exists(certPath) || !QFileInfo::exists(keyPath)) {
        if (!QDir().mkpath(folder))
            throw Exception(QCoreApplication::translate("TlsIdentity", "ne mogu da napravim fasciklu %1").arg(folder));
        const auto [certPem, keyPem] = makeOwn();
        // The key first: a certificate is only ever there beside its key.
        writeFile(keyPath, keyPem, 0600);
        writeFile(certPath, certPem, 0644);
    }
    return FromFiles(certPath, keyPath);
}

QString TlsIdentity::DefaultFolder()
{
    // Beside the kept conversation.
    return StateFolder::Path();
}

QString TlsIdentity::Fingerprint() const
{
    return Fingerprint(Certificate);
}

QString TlsIdentity::Fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QSslConfiguration TlsIdentity::ServerConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(Certificate);
    configuration.setPrivateKey(Key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // A server that verifies no peer needs no authorities: Qt makes an
    // OpenSSL context for every socket, and would point each at the
    // system's.
    configuration.setCaCertificates({});
    // Forward secrecy and AEAD only: ECDHE with AES-GCM or ChaCha20-Poly1305
    // under TLS 1.2 (no CBC, no RSA key exchange, no SHA-1), and TLS 1.3's
    // own suites, which are all of that kind.
    QList<QSslCipher> ciphers;
    for (const char *name : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                             "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                             "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-AES128-GCM-SHA256",
                             "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"}) {
        const QSslCipher cipher(QString::fromLatin1(name));
        if (!cipher.isNull())
            ciphers.append(cipher);
    }
    configuration.setCiphers(ciphers);
    // X25519 first; the NIST curves for clients without it.
    configuration.setBackendConfigurationOption(QByteArrayLiteral("Groups"), QStringLiteral("X25519:P-256:P-384"));
    return configuration;
}
