/*
 * Turns the single line of a passphrase file into a digest in the settings. The first check that
 * fails prints its reason and returns false, with the digest not yet set.
 */
#include "app/PassphraseFile.h"

#include "app/CommandLine.h"
#include "core/room/PassphraseGate.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// More than any passphrase typed by hand: a file this long is a mistake.
constexpr qint64 LongestFile = 4096;

}

bool ReadPassphraseFile(CommandLine &options)
{
    if (options.PassphrasePath.isEmpty())
        return true;
    const auto fail = [&options](const QString &why) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(options.Name),
                     QCoreApplication::translate("PassphraseFile", "datoteka s lozinkom „%1“ %2").arg(options.PassphrasePath, why)
                         .toLocal8Bit().constData());
        return false;
    };
    QFile file(options.PassphrasePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QCoreApplication::translate("PassphraseFile", "ne može da se pročita: %1.").arg(file.errorString()));
    // One byte over the limit tells a file that fits from a longer one: 4096 bytes pass, 4097 are
    // refused, and a huge file is not read whole.
    QByteArray passphrase = file.read(LongestFile + 1);
    // A failed read can also give no bytes, which would otherwise be reported as an empty file.
    if (file.error() != QFileDevice::NoError)
        return fail(QCoreApplication::translate("PassphraseFile", "ne može da se pročita: %1.").arg(file.errorString()));
    if (passphrase.size() > LongestFile)
        return fail(QCoreApplication::translate("PassphraseFile", "je preduga (najviše %1 bajtova).").arg(LongestFile));
    // The line end an editor leaves is not part of it.
    while (passphrase.endsWith('\n') || passphrase.endsWith('\r'))
        passphrase.chop(1);
    if (passphrase.isEmpty())
        return fail(QCoreApplication::translate("PassphraseFile", "je prazna."));
    // Trailing line ends are gone by now: "abc\n\n" passes as "abc", while "abc\ndef" is refused.
    if (passphrase.contains('\n') || passphrase.contains('\r'))
        return fail(QCoreApplication::translate("PassphraseFile", "ima više od jednog reda: lozinka je jedan red."));
    options.Settings.PassphraseDigest = PassphraseGate::Digest(passphrase);
    // Must follow the digest, which would otherwise be taken of zeros.
    passphrase.fill('\0');
    return true;
}
