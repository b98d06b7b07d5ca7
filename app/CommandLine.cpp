#include "CommandLine.h"

#include "CodePage.h"
#include "RelayLimits.h"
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
    const QCommandLineOption client(QStringLiteral("client"),
                                    QStringLiteral("Otvara prozor klijenta odmah, bez izbora načina rada."));
    const QCommandLineOption noAnnounce(QStringLiteral("no-announce"),
                                        QStringLiteral("Server se ne objavljuje na lokalnoj mreži (DNS-SD)."));
    const QCommandLineOption legacyWire(QStringLiteral("legacy-wire"),
                                        QStringLiteral("Stari oblik poruka na mreži: bez kraja reda, bez imena i "
                                                       "pozdrava, za klijente kojima je potreban."));
    const RelayLimits defaults;
    const QCommandLineOption linesPerSecond(QStringLiteral("lines-per-second"),
        QStringLiteral("Koliko redova u sekundi jedna veza sme da pošalje posle prvih %1 (podrazumevano %2; "
                       "promene imena: %3, pa jedna na %4 s). Ostatak čeka, ništa se ne odbacuje; 0 isključuje.")
            .arg(defaults.LineBurst).arg(defaults.LinesPerSecond).arg(defaults.RenameBurst)
            .arg(defaults.RenameIntervalMs / 1000),
        QStringLiteral("N"));
    const QCommandLineOption sendBudget(QStringLiteral("send-budget"),
        QStringLiteral("Koliko bajtova u sekundi jedna veza sme da natera server da pošalje, zbirno svima "
                       "koji to primaju, posle prvih %1 (podrazumevano %2); 0 isključuje.")
            .arg(defaults.SendBurst).arg(defaults.SendBudget),
        QStringLiteral("BYTES_PER_SECOND"));
    const QCommandLineOption maxPerAddress(QStringLiteral("max-per-address"),
        QStringLiteral("Najviše N otvorenih veza i N novih u minutu sa jedne adrese (podrazumevano %1); "
                       "0 isključuje. Lokalne adrese (127.0.0.0/8, ::1) su izuzete.")
            .arg(defaults.MaxPerAddress),
        QStringLiteral("N"));
    const QCommandLineOption limitLoopback(QStringLiteral("limit-loopback"),
        QStringLiteral("Ograničenje po adresi važi i za lokalne adrese."));
    const HistoryOptions kept;
    const QCommandLineOption history(QStringLiteral("history"),
        QStringLiteral("Razgovor se čuva u datoteci FILE (SQLite; podrazumevano %1). Novi učesnik vidi "
                       "poslednjih 100 poruka, a klijent koji se vrati dobija sve što je propustio.")
            .arg(desktop ? QStringLiteral("$XDG_STATE_HOME/brelvana/history.db")
                         : QStringLiteral("$STATE_DIRECTORY/history.db, inače $XDG_STATE_HOME/brelvana/history.db")),
        QStringLiteral("FILE"));
    const QCommandLineOption noHistory(QStringLiteral("no-history"), QStringLiteral("Razgovor se ne čuva."));
    const QCommandLineOption historyDays(QStringLiteral("history-days"),
        QStringLiteral("Poruke starije od N dana se brišu (podrazumevano %1).").arg(kept.Days), QStringLiteral("N"));
    const QCommandLineOption historyMegabytes(QStringLiteral("history-max-mb"),
        QStringLiteral("Najveća veličina datoteke istorije u MB; preko nje se brišu najstarije poruke "
                       "(podrazumevano %1).").arg(kept.MaxBytes / (1024 * 1024)),
        QStringLiteral("N"));
    parser.addOptions({help, version, port, encoding, log, noAnnounce, legacyWire, linesPerSecond, sendBudget,
                       maxPerAddress, limitLoopback, history, noHistory, historyDays, historyMegabytes});
    if (desktop)
        parser.addOptions({headless, server, client});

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
        result.Settings.Port = quint16(value);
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
    result.Client = desktop && parser.isSet(client);
    if (result.Client && (result.Headless || result.Server))
        return fail(QStringLiteral("--client se isključuje sa --server i --headless."));
    if (parser.isSet(log)) {
        result.LogPath = parser.value(log);
        if (result.LogPath.isEmpty())
            return fail(QStringLiteral("--log traži ime datoteke."));
        if (!result.Headless && !result.Server)
            return fail(QStringLiteral("--log važi samo uz --server ili --headless."));
    }
    result.Settings.Announce = !parser.isSet(noAnnounce);
    result.Settings.Legacy = parser.isSet(legacyWire);
    const auto count = [&parser, &fail](const QCommandLineOption &option, qint64 most, qint64 &value) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const qint64 given = parser.value(option).toLongLong(&ok);
        if (!ok || given < 0 || given > most) {
            fail(QStringLiteral("--%1 „%2“ nije broj od 0 do %3.").arg(option.names().constFirst(), parser.value(option)).arg(most));
            return false;
        }
        value = given;
        return true;
    };
    qint64 lines = result.Settings.Limits.LinesPerSecond, budget = result.Settings.Limits.SendBudget,
           perAddress = result.Settings.Limits.MaxPerAddress;
    if (!count(linesPerSecond, 1'000'000, lines) || !count(sendBudget, qint64(1) << 40, budget)
        || !count(maxPerAddress, 1'000'000, perAddress))
        return result;
    result.Settings.Limits.LinesPerSecond = int(lines);
    result.Settings.Limits.SendBudget = budget;
    result.Settings.Limits.MaxPerAddress = int(perAddress);
    result.Settings.Limits.LimitLoopback = parser.isSet(limitLoopback);

    // BRELVANA_HISTORY ("off" or a file) stands in for the options, for a
    // unit's drop-in; the options win.
    const QString fromEnvironment = qEnvironmentVariable("BRELVANA_HISTORY");
    if (parser.isSet(history) && parser.isSet(noHistory))
        return fail(QStringLiteral("--history i --no-history se isključuju."));
    if (parser.isSet(history)) {
        result.Settings.History.Path = parser.value(history);
        if (result.Settings.History.Path.isEmpty())
            return fail(QStringLiteral("--history traži ime datoteke."));
    } else if (!parser.isSet(noHistory) && fromEnvironment != QStringLiteral("off")) {
        result.Settings.History.Path = fromEnvironment.isEmpty() ? HistoryOptions::DefaultPath() : fromEnvironment;
    }
    qint64 days = result.Settings.History.Days, megabytes = result.Settings.History.MaxBytes / (1024 * 1024);
    if (!count(historyDays, 100'000, days) || !count(historyMegabytes, qint64(1) << 30, megabytes))
        return result;
    if (days == 0 || megabytes == 0)
        return fail(QStringLiteral("--history-days i --history-max-mb moraju biti veći od 0 (--no-history isključuje istoriju)."));
    result.Settings.History.Days = int(days);
    result.Settings.History.MaxBytes = megabytes * 1024 * 1024;
    // The code page still reads the format from here.
    WireFormat::SetLegacy(result.Settings.Legacy);
    return result;
}
