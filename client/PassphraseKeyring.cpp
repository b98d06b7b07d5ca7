/*
 * Runs each keyring operation as a QtKeychain job that finishes later, so no method here waits for
 * the keyring. Look and Keep answer through signals that carry the server they were called for,
 * which lets a receiver tell apart answers that overlap.
 */
#include "client/PassphraseKeyring.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>

namespace {

const QString Service = QStringLiteral("Brelvana");

QString why(const QKeychain::Job *job)
{
    return QCoreApplication::translate("PassphraseKeyring", "ključevi radne površine nisu dostupni (%1)").arg(job->errorString());
}

}

PassphraseKeyring::PassphraseKeyring(QObject *parent)
    : QObject(parent)
{
}

void PassphraseKeyring::Look(const QString &server)
{
    auto *job = new QKeychain::ReadPasswordJob(Service, this);
    // The job deletes itself once it has finished, so its results are read inside the handler.
    job->setAutoDelete(true);
    job->setKey(server);
    connect(job, &QKeychain::Job::finished, this, [this, server](QKeychain::Job *done) {
        const auto *read = static_cast<QKeychain::ReadPasswordJob *>(done);
        // An entry that isn't there is no failure: passphrase and reason are both empty. Other
        // errors give an empty passphrase with a reason.
        if (read->error() == QKeychain::NoError)
            emit Found(server, read->textData(), QString());
        else
            emit Found(server, QString(), read->error() == QKeychain::EntryNotFound ? QString() : why(read));
    });
    job->start();
}

void PassphraseKeyring::Keep(const QString &server, const QString &passphrase)
{
    auto *job = new QKeychain::WritePasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setKey(server);
    job->setTextData(passphrase);
    connect(job, &QKeychain::Job::finished, this, [this, server](QKeychain::Job *done) {
        emit Kept(server, done->error() == QKeychain::NoError ? QString() : why(done));
    });
    job->start();
}

void PassphraseKeyring::Forget(const QString &server)
{
    // No signal follows, whether or not an entry was deleted.
    auto *job = new QKeychain::DeletePasswordJob(Service, this);
    job->setAutoDelete(true);
    job->setKey(server);
    job->start();
}
