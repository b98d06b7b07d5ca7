/*
 * Builds the Serbian text shown for a failed listen, a failed connect, an ended connection or an
 * unsent message. The functions keep no state: each picks a sentence by its error code or fills in
 * its arguments. Errors without a sentence of their own fall back to the detail the caller passed
 * in. All texts are looked up under one translation context, and the source text serves when no
 * translation is loaded.
 */
#include "core/net/SocketMessages.h"

#include <QCoreApplication>

namespace {

// The context of the messages' translations.
struct SocketMessages
{
    // Gives this plain struct a static tr, so that free functions can translate without a QObject.
    // Renaming the struct changes the context, and existing translations would no longer be found.
    Q_DECLARE_TR_FUNCTIONS(SocketMessages)
};

}

QString ListenErrorMessage(quint16 port, QAbstractSocket::SocketError error, const QString &detail)
{
    const QString p = QString::number(port);
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return SocketMessages::tr("Server ne može da sluša na portu %1: port je zauzet (drugi program ili "
                                  "drugi server već sluša na njemu). Zatvorite taj program ili izaberite "
                                  "drugi port (--port N).").arg(p);
    // The application's path can only be asked for while an application object exists; without
    // one, a fixed name fills the command.
    case QAbstractSocket::SocketAccessError: {
        // The program that asked, by the path setcap needs.
        const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                             : QStringLiteral("brelvana");
        // Both values go in with a single arg call: chained calls would also replace a marker such
        // as %2 that happened to stand in the path.
        return SocketMessages::tr("Server ne može da sluša na portu %1: nemate pravo na taj port. Na Linuksu "
                                  "portovi ispod 1024 traže administratora ili dozvolu cap_net_bind_service "
                                  "(sudo setcap cap_net_bind_service=+ep %2); ili izaberite port iznad "
                                  "1023 (--port 2323).").arg(p, program);
    }
    default:
        return SocketMessages::tr("Server ne može da sluša na portu %1: %2").arg(p, detail);
    }
}

QString ConnectErrorMessage(const QString &host, quint16 port, QAbstractSocket::SocketError error,
                            const QString &detail)
{
    const QString where = SocketMessages::tr("%1, port %2").arg(host, QString::number(port));
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketMessages::tr("Povezivanje na %1 nije uspelo: server odbija vezu (da li je server "
                                  "pokrenut i sluša li na tom portu?).").arg(where);
    case QAbstractSocket::HostNotFoundError:
        return SocketMessages::tr("Povezivanje na %1 nije uspelo: adresa nije pronađena. Upišite IPv4 "
                                  "adresu (npr. 192.168.0.7) ili ime računara.").arg(where);
    case QAbstractSocket::SocketTimeoutError:
        return SocketMessages::tr("Povezivanje na %1 nije uspelo: server se ne javlja.").arg(where);
    case QAbstractSocket::NetworkError:
        return SocketMessages::tr("Povezivanje na %1 nije uspelo: mreža nije dostupna.").arg(where);
    case QAbstractSocket::RemoteHostClosedError:
        return SocketMessages::tr("Server %1 je zatvorio vezu.").arg(where);
    default:
        return SocketMessages::tr("Veza sa %1: %2").arg(where, detail);
    }
}

QString NotConnectedMessage()
{
    return SocketMessages::tr("Poruka nije poslata: niste povezani sa serverom. Pritisnite „Konekcija“.");
}

// Gives a fragment, lower case and without a full stop, unlike the whole sentences of
// ConnectErrorMessage. An empty detail comes back empty.
QString EndCauseMessage(QAbstractSocket::SocketError error, const QString &detail)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return SocketMessages::tr("server je zatvorio vezu");
    case QAbstractSocket::NetworkError:
        return SocketMessages::tr("mreža nije dostupna");
    default:
        return detail;
    }
}

namespace {
// Whole division, rounded down: 8388608 gives 8, 1572864 gives 1, and anything under 1048576 gives
// 0, so a cap should be a whole number of megabytes to be shown exactly.
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}
}

QString TooLongMessage(qint64 cap)
{
    return SocketMessages::tr("Poruka nije poslata: duža je od %1 MB. Podelite je na manje delove.").arg(megabytes(cap));
}

// A fragment too, like those of EndCauseMessage.
QString StalledMessage(qint64 cap)
{
    return SocketMessages::tr("server ne prima poruke (na slanje čeka više od %1 MB)").arg(megabytes(cap));
}

QString NotSentStalledMessage()
{
    return SocketMessages::tr("Poruka nije poslata: server ne prima poruke, pa se veza prekida. Pošaljite je "
                              "ponovo kada se veza obnovi.");
}
