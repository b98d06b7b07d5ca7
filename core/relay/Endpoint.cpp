/*
 * Turns the relay's settings into the list of sockets it serves. One path builds rows from the
 * configured ports and addresses; the other takes sockets that already listen and sorts them by
 * port number, then drops those that cannot be served. Both only describe: nothing is opened or
 * closed here, and Relay::Start later orders the rows by kind and acts on them.
 */
#include "core/relay/Endpoint.h"

#include <algorithm>
#include <utility>

namespace {

using Choice = RelaySettings::PortChoice;

// Port 0 with the choice Given or Default means no such door; with Any it still gets a row.
bool wanted(quint16 port, Choice choice)
{
    return port != 0 || choice == Choice::Any;
}

Endpoint row(Endpoint::Kind kind, quint16 port, Choice choice, const QList<QHostAddress> &addresses)
{
    Endpoint made;
    made.What = kind;
    // Any overrides a number left in the settings, so the listener is always handed 0.
    made.Port = choice == Choice::Any ? 0 : port;
    made.Choice = choice;
    made.Addresses = addresses;
    return made;
}

}

QString Endpoint::PortText() const
{
    return Choice == RelaySettings::PortChoice::Any ? QStringLiteral("any") : QString::number(Port);
}

QList<Endpoint> Endpoint::FromSettings(const RelaySettings &settings)
{
    const TlsOptions &tls = settings.Tls;
    QList<Endpoint> rows;
    const bool secure = wanted(tls.Port, settings.TlsPortChoice);
    if (secure)
        rows.append(row(Kind::Tls, tls.Port, settings.TlsPortChoice, settings.Addresses));
    // The page speaks the words of the lines, which the old format has not.
    if (secure && !settings.Legacy && wanted(tls.WebPort, settings.WebTlsPortChoice))
        rows.append(row(Kind::SecurePage, tls.WebPort, settings.WebTlsPortChoice, settings.Addresses));
    // The chat's own port is always the user's to have: it cannot be had, nothing starts.
    rows.append(row(Kind::Chat, settings.Port, Choice::Given, settings.Addresses));
    if (!settings.Legacy && wanted(settings.WebPort, settings.WebPortChoice))
        rows.append(row(Kind::Page, settings.WebPort, settings.WebPortChoice, settings.Addresses));
    return rows;
}

QList<Endpoint> Endpoint::Adopted(const RelaySettings &settings, const QList<qintptr> &descriptors,
                                  const std::function<quint16(qintptr)> &portOf)
{
    const TlsOptions &tls = settings.Tls;
    QList<Endpoint> rows;
    // Sees only the rows made so far, so the first socket on the TLS port becomes Tls and a second
    // one there falls through, normally to Chat.
    const auto has = [&rows](Kind kind) {
        return std::any_of(rows.cbegin(), rows.cend(), [kind](const Endpoint &each) { return each.What == kind; });
    };
    for (const qintptr fd : descriptors) {
        const quint16 port = portOf(fd);
        Endpoint made;
        made.Descriptor = fd;
        made.Port = port;
        if (tls.Port != 0 && port == tls.Port && !has(Kind::Tls))
            made.What = Kind::Tls;
        else if (tls.Port != 0 && tls.WebPort != 0 && port == tls.WebPort && !has(Kind::SecurePage))
            made.What = Kind::SecurePage;
        else if (settings.WebPort != 0 && port == settings.WebPort)
            made.What = Kind::Page;
        else
            made.What = Kind::Chat;
        rows.append(made);
    }
    // No page in the old format, no secure page without TLS, and one page
    // only: a socket left over is not served.
    bool page = false;
    // Asked before the erase, because remove_if moves rows while it runs and a search inside it
    // could miss the Tls row.
    const bool secure = has(Kind::Tls);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Endpoint &each) {
                   if (each.What == Kind::SecurePage)
                       return !secure || settings.Legacy;
                   if (each.What != Kind::Page)
                       return false;
                   // The exchange yields false for the first page and true afterwards: of two
                   // sockets on WebPort 8080, the first stays and the second goes.
                   return settings.Legacy || std::exchange(page, true);
               }),
               rows.end());
    return rows;
}
