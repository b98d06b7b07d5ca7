#include "CommandLine.h"

#include "ChatPort.h"
#include "CodePage.h"
#include "ServiceAnnouncer.h"
#include "WireFormat.h"

#include <QCommandLineParser>

CommandLine CommandLine::Parse(const QStringList &arguments, Program program)
{
    CommandLine result;
    const bool desktop = program == Program::Desktop;
    const QString name = desktop ? QStringLiteral("brelvana") : QStringLiteral("brelvana-relay");
    QCommandLineParser parser;
    parser.setApplicationDescription(desktop ? QStringLiteral("Brelvana: chat za lokalnu mrežu (server i klijent).")
                                             : QStringLiteral("Brelvana: server za chat na lokalnoj mreži, "
                                                              "bez prozora; dnevnik ide na standardni izlaz."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Prikazuje ovu pomoć."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Prikazuje verziju."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  desktop ? QStringLiteral("Port na kome server sluša i na koji se klijent povezuje "
                                                           "(podrazumevano 23).")
                                          : QStringLiteral("Port na kome server sluša (podrazumevano 23; "
                                                           "zanemaruje se kad systemd preda utičnice)."),
                                  QStringLiteral("N"));
    const QCommandLineOption encoding(QStringLiteral("encoding"),
                                      QStringLiteral("Kodiranje teksta na mreži, npr. windows-1250 "
                                                     "(podrazumevano sistemsko: %1).")
                                          .arg(CodePage::Name()),
                                      QStringLiteral("NAME"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Dopisuje svaki red dnevnika servera, s datumom i vremenom, u "
                                                "datoteku FILE; SIGHUP je ponovo otvara (za logrotate)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Pokreće server bez prozora; dnevnik ide na "
                                                     "standardni izlaz."));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Otvara prozor servera odmah, bez izbora načina rada."));
    const QCommandLineOption noAnnounce(QStringLiteral("no-announce"),
                                        QStringLiteral("Server se ne objavljuje na lokalnoj mreži (DNS-SD)."));
    const QCommandLineOption legacyWire(QStringLiteral("legacy-wire"),
                                        QStringLiteral("Stari oblik poruka na mreži: bez kraja reda, bez imena i "
                                                       "pozdrava, za klijente kojima je potreban."));
    parser.addOptions({help, version, port, encoding, log, noAnnounce, legacyWire});
    if (desktop)
        parser.addOptions({headless, server});

    const auto fail = [&result, &name](const QString &message) {
        result.Exit = true;
        result.ExitCode = 2;
        result.Output = name + QStringLiteral(": ") + message + QStringLiteral("\n");
        return result;
    };

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("nepoznat argument „%1“ (vidite --help).").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        result.Exit = true;
        result.Output = parser.helpText().replace(QStringLiteral("<executable_name>"), name);
        return result;
    }
    if (parser.isSet(version)) {
        result.Exit = true;
        result.Output = name + QStringLiteral(" " BRELVANA_VERSION "\n");
        return result;
    }
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        if (!ok || value > 65535)
            return fail(QStringLiteral("port „%1“ nije broj od 0 do 65535.").arg(parser.value(port)));
        result.Port = quint16(value);
    }
    if (parser.isSet(encoding)) {
        result.Encoding = parser.value(encoding);
        if (!CodePage::Select(result.Encoding))
            return fail(QStringLiteral("nepoznato kodiranje „%1“ (primer: UTF-8, windows-1250, ISO-8859-2).")
                            .arg(result.Encoding));
    }
    result.Headless = !desktop || parser.isSet(headless);
    result.Server = desktop && parser.isSet(server);
    if (result.Headless && result.Server)
        return fail(QStringLiteral("--headless i --server se isključuju."));
    if (parser.isSet(log)) {
        result.LogPath = parser.value(log);
        if (result.LogPath.isEmpty())
            return fail(QStringLiteral("--log traži ime datoteke."));
        if (!result.Headless && !result.Server)
            return fail(QStringLiteral("--log važi samo uz --server ili --headless."));
    }
    result.Announce = !parser.isSet(noAnnounce);
    ServiceAnnouncer::SetEnabled(result.Announce);
    result.LegacyWire = parser.isSet(legacyWire);
    ChatPort::Set(result.Port);
    WireFormat::SetLegacy(result.LegacyWire);
    return result;
}
