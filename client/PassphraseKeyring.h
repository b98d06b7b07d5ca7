#pragma once

#include <QObject>
#include <QString>

// The servers' passphrases in the desktop's keyring (the Secret Service,
// through QtKeychain), under the server's "host:port". Never anywhere
// else: where no keyring answers, nothing is kept.
class PassphraseKeyring : public QObject
{
    Q_OBJECT

public:
    explicit PassphraseKeyring(QObject *parent);

    // Found follows, with an empty passphrase when none is kept or the
    // keyring did not answer (why says which, if it did not).
    void Look(const QString &server);
    // Kept follows, why empty when it was kept.
    void Keep(const QString &server, const QString &passphrase);
    void Forget(const QString &server);

signals:
    void Found(const QString &server, const QString &passphrase, const QString &why);
    void Kept(const QString &server, const QString &why);
};
