/*
 * Turns the argument list and a few environment variables into one CommandLine value: either
 * settings to run with, or Exit set with a text and an exit code. One table of options serves both
 * the help text and the lookup of what was typed, so the two cannot disagree on which options
 * exist. Parsing first gathers the raw values under their long names, then checks them and copies
 * them into the result, and the first error ends it. No state is kept between calls, so the
 * desktop's main can parse the same arguments again once translations are installed and get its
 * messages in the user's language.
 */
#include "app/CommandLine.h"

#include "protocol/CodePage.h"
#include "core/base/RelayLimits.h"
#include "core/tls/TlsOptions.h"

#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QList>

namespace {

// Knobs with no option, for tests and operators: each variable, when it
// holds whole numbers in range, else the default.
void tuneFromEnvironment(RelayLimits &limits)
{
    // Shared by every conversion below; each one overwrites it, so it must be tested before the
    // next call. An unset variable gives false, like one that is not a number.
    bool ok = false;
    const int stall = qEnvironmentVariableIntValue("BRELVANA_STALL_LIMIT_MS", &ok);
    // Zero and negative numbers are passed over in silence, and the default stays.
    if (ok && stall > 0)
        limits.StallLimitMs = stall;
    const int wait = qEnvironmentVariableIntValue("BRELVANA_PASSPHRASE_WAIT_MS", &ok);
    if (ok && wait > 0)
        limits.PassphraseWaitMs = wait;
    // "IDLE,INTERVAL,COUNT,UNACKED": seconds, seconds, a count, seconds.
    const QList<QByteArray> values = qgetenv("BRELVANA_KEEPALIVE").split(',');
    // An unset variable ends here too: splitting an empty array gives one empty part, not four.
    if (values.size() != 4)
        return;
    // The four numbers are collected here first, so that they take effect together or not at all:
    // "60,10,0,30" stops at the third and leaves the default probes whole.
    int parsed[4] = {};
    for (int i = 0; i < 4; ++i) {
        // Spaces around a number are allowed. The one range, 1 to 86400, holds for the count as
        // well as for the seconds.
        parsed[i] = values.at(i).trimmed().toInt(&ok);
        if (!ok || parsed[i] < 1 || parsed[i] > 24 * 3600)
            return;
    }
    limits.Probes = {parsed[0], parsed[1], parsed[2], parsed[3]};
}

// One option: its names (a letter first, if it has one), the value it
// takes (none for a switch) and what it does.
struct Option
{
    // The long name must come last: parsing files the option under the last name, whichever one
    // was typed.
    QStringList names;
    // Besides being shown in the help, this decides the parsing: when it is not empty, the option
    // takes the next argument, or the text after "=".
    QString value;
    QString description;
};

// The options as --help lists them: names and value on the left, the
// description wrapped beside them.
QString helpText(const QString &name, const QString &description, const QList<Option> &options)
{
    // Descriptions start after 30 columns and end by column 79, which leaves 49 for their text.
    constexpr int width = 79;
    constexpr int column = 30;
    QString text = CommandLine::tr("Upotreba: %1 [opcije]\n%2\n\nOpcije:\n").arg(name, description);
    for (const Option &option : options) {
        QStringList shown;
        // The dashes are not part of the stored names; a name of one letter gets one dash, a
        // longer one two.
        for (const QString &n : option.names)
            shown.append((n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n);
        QString left = QStringLiteral("  ") + shown.join(QStringLiteral(", "));
        if (!option.value.isEmpty())
            left += u' ' + option.value;
        // The left part needs two free columns before the description. "  -h, --help" is 12 long
        // and is padded to 30; "  --send-budget BYTES_PER_SECOND" is 32, so its description starts
        // on the next line, indented by 30.
        QString line = left.size() + 2 > column ? left + u'\n' + QString(column, u' ') : left.leftJustified(column);
        // Counts the columns taken on the current line. Both forms above end exactly at the
        // description's column, so the count starts there.
        qsizetype used = column;
        for (const QString &word : option.description.split(u' ', Qt::SkipEmptyParts)) {
            // Wraps only when the line already has a word, so a word longer than the whole column
            // overflows instead of leaving a blank line. At column 68 a word of 10 still fits (68
            // + 1 + 10 = 79) and one of 11 wraps.
            if (used > column && used + 1 + word.size() > width) {
                line += u'\n' + QString(column, u' ');
                used = column;
            }
            if (used > column) {
                line += u' ';
                ++used;
            }
            line += word;
            used += word.size();
        }
        text += line + u'\n';
    }
    return text;
}

}

// Works in a fixed order: the option table, the scan of the arguments, --help and --version, then
// the checks of values and of options that exclude each other. On an error the result has Exit set
// and may hold only part of the settings, so callers must look at Exit before anything else.
CommandLine CommandLine::Parse(const QStringList &arguments, Program program)
{
    CommandLine result;
    const bool desktop = program == Program::Desktop;
    // Messages name the program as it was started.
    const QString invoked = arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();
    // The fixed names serve when the argument list is empty or its first entry has no file name
    // part.
    const QString name = !invoked.isEmpty() ? invoked
                         : desktop          ? QStringLiteral("brelvana")
                                            : QStringLiteral("brelvana-relay");
    result.Name = name;
    const QString description = desktop ? tr("Brelvana: chat za lokalnu mrežu (server i klijent).")
                                        : tr("Brelvana: server za chat na lokalnoj mreži, "
                                             "bez prozora; dnevnik ide na standardni izlaz.");
    // These two are read only for the default numbers quoted in the help, which therefore follow
    // the structures when their defaults change.
    const RelayLimits defaults;
    const HistoryOptions kept;
    const QString encodingHelp =
        desktop ? tr("Kodna strana veza koje serveru ne šalju UTF-8, npr. ISO-8859-2 (podrazumevano "
                     "windows-1250); klijent i --legacy-wire njome šalju i čitaju sve (podrazumevano "
                     "sistemsko: %1).")
                : tr("Kodna strana veza koje ne šalju UTF-8, npr. ISO-8859-2 (podrazumevano "
                     "windows-1250); uz --legacy-wire jedno kodiranje za sve veze (podrazumevano "
                     "sistemsko: %1).");
    // The order here is the order in the help. An entry only makes an option acceptable; its
    // effect comes from the code below that asks for it by its long name, so a new option needs
    // both.
    QList<Option> options{
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, tr("Prikazuje ovu pomoć.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, {}, tr("Prikazuje verziju.")},
        {{QStringLiteral("port")}, QStringLiteral("N"),
         desktop ? tr("Port na kome server sluša i na koji se klijent povezuje (podrazumevano 23).")
                 : tr("Port na kome server sluša (podrazumevano 23; zanemaruje se kad systemd "
                      "preda utičnice).")},
        {{QStringLiteral("web-port")}, QStringLiteral("N"),
         tr("Port stranice za pregledač (HTTP i WebSocket; podrazumevano 8023; 0 isključuje obe "
            "stranice, i šifrovanu; any: bilo koji slobodan, dnevnik kaže koji).")},
        {{QStringLiteral("tls-port")}, QStringLiteral("N"),
         tr("Port za šifrovane veze (TLS; podrazumevano %1; 0 isključuje; any: bilo koji slobodan).")
             .arg(TlsOptions::DefaultPort)},
        {{QStringLiteral("web-tls-port")}, QStringLiteral("N"),
         tr("Port šifrovane stranice za pregledač (HTTPS i WSS, uz TLS; podrazumevano %1; 0 "
                        "isključuje; any: bilo koji slobodan).").arg(TlsOptions::DefaultWebPort)},
        {{QStringLiteral("listen")}, QStringLiteral("ADDRESS"),
         tr("Svi portovi slušaju samo na adresi ADDRESS (IPv4 ili IPv6, npr. 127.0.0.1); opcija se "
            "može ponoviti. Podrazumevano: sve adrese. Podrazumevani port koji ne može da se dobije "
            "(zauzet, ili ispod 1024 bez prava) server samo zapiše u dnevnik; zadati završava start.")},
        {{QStringLiteral("cert")}, QStringLiteral("FILE"),
         tr("Sertifikat za TLS (PEM), uz --key; bez njih server pravi svoj, samopotpisan, u "
                        "fascikli stanja.")},
        {{QStringLiteral("key")}, QStringLiteral("FILE"), tr("Privatni ključ sertifikata (PEM, bez lozinke).")},
        {{QStringLiteral("require-tls")}, {},
         tr("Server prima samo šifrovane veze: nešifrovanoj kaže gde je TLS port i zatvara je.")},
        {{QStringLiteral("encoding")}, QStringLiteral("NAME"), encodingHelp.arg(CodePage::Encoding().Name())},
        {{QStringLiteral("log")}, QStringLiteral("FILE"),
         tr("Dopisuje svaki red dnevnika servera, s datumom i vremenom, u datoteku FILE; SIGHUP je "
            "ponovo otvara (za logrotate).")},
        {{QStringLiteral("passphrase-file")}, QStringLiteral("FILE"),
         tr("Soba traži lozinku, zapisanu u datoteci FILE (prvi red; kraj reda se ne računa): "
            "veza koja ne pošalje /lozinka LOZINKA ne vidi ništa i niko je ne čuje.")},
        {{QStringLiteral("no-announce")}, {}, tr("Server se ne objavljuje na lokalnoj mreži (DNS-SD).")},
        {{QStringLiteral("legacy-wire")}, {},
         tr("Stari oblik poruka na mreži: bez kraja reda, bez imena i pozdrava, bez Telneta, jedno "
            "kodiranje za sve, za klijente kojima je potreban.")},
        {{QStringLiteral("lines-per-second")}, QStringLiteral("N"),
         tr("Koliko redova u sekundi jedna veza sme da pošalje posle prvih %1 (podrazumevano %2; "
            "promene imena: %3, pa jedna na %4 s). Ostatak čeka, ništa se ne odbacuje; 0 isključuje.")
             .arg(defaults.LineBurst).arg(defaults.LinesPerSecond).arg(defaults.RenameBurst)
             .arg(defaults.RenameIntervalMs / 1000)},
        {{QStringLiteral("send-budget")}, QStringLiteral("BYTES_PER_SECOND"),
         tr("Koliko bajtova u sekundi jedna veza sme da natera server da pošalje, zbirno svima koji "
            "to primaju, posle prvih %1 (podrazumevano %2); 0 isključuje.")
             .arg(defaults.SendBurst).arg(defaults.SendBudget)},
        {{QStringLiteral("max-per-address")}, QStringLiteral("N"),
         tr("Najviše N otvorenih veza i N novih u minutu sa jedne adrese (podrazumevano %1); 0 "
            "isključuje. Lokalne adrese (127.0.0.0/8, ::1) su izuzete.")
             .arg(defaults.MaxPerAddress)},
        {{QStringLiteral("limit-loopback")}, {}, tr("Ograničenje po adresi važi i za lokalne adrese.")},
        {{QStringLiteral("history")}, QStringLiteral("FILE"),
         tr("Razgovor se čuva u datoteci FILE (SQLite; podrazumevano %1). Novi učesnik vidi "
            "poslednjih 100 poruka, a klijent koji se vrati dobija sve što je propustio.")
             .arg(desktop ? QStringLiteral("$XDG_STATE_HOME/brelvana/history.db")
                          : tr("$STATE_DIRECTORY/history.db, inače $XDG_STATE_HOME/brelvana/history.db"))},
        {{QStringLiteral("no-history")}, {}, tr("Razgovor se ne čuva.")},
        {{QStringLiteral("history-days")}, QStringLiteral("N"),
         tr("Poruke starije od N dana se brišu (podrazumevano %1).").arg(kept.Days)},
        {{QStringLiteral("history-max-mb")}, QStringLiteral("N"),
         tr("Najveća veličina datoteke istorije u MB; preko nje se brišu najstarije poruke "
            "(podrazumevano %1).").arg(kept.MaxBytes / (1024 * 1024))},
    };
    // In the desktop program this option is not in the table, so typing it there is an unknown
    // option.
    if (!desktop)
        options.append({{QStringLiteral("fingerprint")}, {},
                        tr("Ispisuje otisak SHA-256 sertifikata za TLS (i pravi ga ako ga nema), pa "
                                       "završava.")});
    // The daemon refuses these three as unknown; it has no windows to choose between.
    if (desktop) {
        options.append({{QStringLiteral("headless")}, {},
                        tr("Pokreće server bez prozora; dnevnik ide na standardni izlaz.")});
        options.append({{QStringLiteral("server")}, {},
                        tr("Otvara prozor servera odmah, bez izbora načina rada.")});
        options.append({{QStringLiteral("client")}, {},
                        tr("Otvara prozor klijenta odmah, bez izbora načina rada.")});
    }

    // Changes the result itself and also returns a copy of it. Most callers return that copy at
    // once; the number check further down drops it and relies on the change.
    const auto fail = [&result, &name](const QString &message) {
        result.Exit = true;
        result.ExitCode = 2;
        result.Output = tr("%1: %2\nSve opcije: %1 --help\n").arg(name, message);
        return result;
    };

    // What was given: each option by its long name, the last value winning.
    QHash<QString, QString> given;
    // --listen may be given again, each time one more address.
    QStringList addresses;
    // The pointer leads into the option list, which must not grow or change from here on while one
    // is in use.
    const auto find = [&options](const QString &n) -> const Option * {
        for (const Option &option : options)
            if (option.names.contains(n))
                return &option;
        return nullptr;
    };
    // Starts at 1 because the first entry is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool isLong = argument.startsWith(QStringLiteral("--")) && argument.size() > 2;
        // A lone "-" or "--" is neither long nor short and is refused as an unknown argument;
        // there are no positional arguments and no end-of-options mark.
        const bool isShort = !isLong && argument.startsWith(u'-') && argument.size() > 1 && argument != QStringLiteral("--");
        if (!isLong && !isShort)
            return fail(tr("nepoznat argument „%1“.").arg(argument));
        const QString body = argument.mid(isLong ? 2 : 1);
        // Only long options may carry "=". For "--port=23" the body is "port=23", the sign is at 4
        // and the name is "port".
        const qsizetype equals = isLong ? body.indexOf(u'=') : -1;
        const QString optionName = equals < 0 ? body : body.left(equals);
        // Letters cannot be joined: "-hv" is unknown, not "-h -v".
        const Option *option = isShort && optionName.size() != 1 ? nullptr : find(optionName);
        // The lookup matches names without their dashes, so "--h" would be found; the last
        // condition refuses it. In the message the position of "=" gets 2 added for the dashes cut
        // from the body: "--prt=23" is reported as "--prt".
        if (!option || (isShort && optionName.size() != 1) || (isLong && optionName.size() == 1))
            return fail(tr("nepoznata opcija „%1“.").arg(equals < 0 ? argument : argument.left(equals + 2)));
        // "-h" and "--help" both end up under "help", which is the only name the later code asks
        // for.
        const QString &longName = option->names.constLast();
        if (option->value.isEmpty()) {
            if (equals >= 0)
                return fail(tr("opcija „--%1“ ne prima vrednost.").arg(longName));
            given.insert(longName, QString());
        } else if (equals >= 0) {
            // Everything after the first "=" is the value, further "=" signs included. "--log="
            // gives an empty value and does not take the next argument; the checks below judge it.
            given.insert(longName, body.mid(equals + 1));
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: in "--log --server" the file name
            // is "--server". The increment keeps the scan from reading it again as an option.
            given.insert(longName, arguments.at(++i));
        } else {
            return fail(tr("opcija „--%1“ traži vrednost (--%1 %2).").arg(longName, option->value));
        }
        // Must follow the insertion within the same round, since the table keeps only the latest
        // value.
        if (longName == QStringLiteral("listen"))
            addresses.append(given.value(longName));
    }
    const auto isSet = [&given](const char *n) { return given.contains(QLatin1StringView(n)); };
    // Gives an empty string both for an absent option and for one given empty; where the
    // difference matters, ask whether it is set first.
    const auto valueOf = [&given](const char *n) { return given.value(QLatin1StringView(n)); };

    // Comes before the checks of values, so "--port x --help" still prints the help. An unknown
    // option has already failed during the scan. The exit code stays 0, which sends the text to
    // standard output.
    if (isSet("help")) {
        result.Exit = true;
        result.Output = helpText(name, description, options);
        return result;
    }
    if (isSet("version")) {
        result.Exit = true;
        result.Output = name + QStringLiteral(" " BRELVANA_VERSION "\n");
        return result;
    }
    if (isSet("port")) {
        bool ok = false;
        const uint value = valueOf("port").toUInt(&ok);
        if (!ok || value > 65535)
            return fail(tr("port „%1“ nije broj od 0 do 65535.").arg(valueOf("port")));
        result.Settings.Port = quint16(value);
    }
    // The page's and the TLS ports: each option, or its variable in the
    // environment (as BRELVANA_HISTORY stands in for --history), a number
    // or "any"; the options win. A port named either way must be had.
    using Choice = RelaySettings::PortChoice;
    // Returns an empty string when all is well, otherwise the message to fail with. When neither
    // the option nor the variable is given, port and choice stay as they were, so the defaults
    // must be in place before the call.
    const auto portFrom = [&given](const char *option, const char *variable, quint16 &port, Choice &choice) {
        const auto found = given.constFind(QLatin1StringView(option));
        const QString text = found != given.cend() ? *found : qEnvironmentVariable(variable);
        // An empty variable counts as unset, but an empty option does not: "--tls-port=" goes on
        // to the number check and fails there.
        if (found == given.cend() && text.isEmpty())
            return QString();
        if (text == QStringLiteral("any")) {
            // The number alone cannot tell the two uses of 0 apart: with Any it means whatever
            // port is free, with Given it means switched off. Code that tests for 0 must look at
            // the choice too.
            port = 0;
            choice = Choice::Any;
            return QString();
        }
        bool ok = false;
        const uint value = text.toUInt(&ok);
        if (!ok || value > 65535)
            return tr("--%1 „%2“ nije broj od 0 do 65535 (ni any).").arg(QLatin1StringView(option), text);
        port = quint16(value);
        choice = Choice::Given;
        return QString();
    };
    TlsOptions &tls = result.Settings.Tls;
    tls.Port = TlsOptions::DefaultPort;
    tls.WebPort = TlsOptions::DefaultWebPort;
    // The list is built before the loop runs, so all three ports are read first; of several
    // errors, the first in this order is reported.
    for (const QString &wrong :
         {portFrom("web-port", "BRELVANA_WEB_PORT", result.Settings.WebPort, result.Settings.WebPortChoice),
          portFrom("tls-port", "BRELVANA_TLS_PORT", tls.Port, result.Settings.TlsPortChoice),
          portFrom("web-tls-port", "BRELVANA_WEB_TLS_PORT", tls.WebPort, result.Settings.WebTlsPortChoice)})
        if (!wrong.isEmpty())
            return fail(wrong);
    // No page means neither page, unless the encrypted one is named too.
    if (result.Settings.WebPortChoice == Choice::Given && result.Settings.WebPort == 0
        && result.Settings.WebTlsPortChoice == Choice::Default)
        tls.WebPort = 0;
    for (const QString &text : std::as_const(addresses)) {
        // Text that is no numeric address leaves this null; host names are not looked up.
        const QHostAddress address(text);
        if (address.isNull())
            return fail(tr("--listen „%1“ nije adresa IPv4 ni IPv6 (npr. 127.0.0.1, ::1).").arg(text));
        // The same address given twice is kept once, so it is not asked for twice.
        if (!result.Settings.Addresses.contains(address))
            result.Settings.Addresses.append(address);
    }
    if (isSet("cert") != isSet("key"))
        return fail(tr("--cert i --key idu zajedno (sertifikat i njegov ključ)."));
    tls.CertPath = valueOf("cert");
    tls.KeyPath = valueOf("key");
    // Having passed the check above, one test stands for both options. It catches values given
    // empty, such as "--key=".
    if (isSet("cert") && (tls.CertPath.isEmpty() || tls.KeyPath.isEmpty()))
        return fail(tr("--cert i --key traže ime datoteke."));
    tls.Require = isSet("require-tls");
    // "any" also leaves the port at 0, hence the look at the choice: "--require-tls --tls-port
    // any" passes and "--require-tls --tls-port 0" fails.
    if (tls.Require && tls.Port == 0 && result.Settings.TlsPortChoice != Choice::Any)
        return fail(tr("--require-tls traži TLS port (--tls-port N, ne 0)."));
    // Only encrypted chat asked for: without its port there is none.
    if (tls.Require && result.Settings.TlsPortChoice == Choice::Default)
        result.Settings.TlsPortChoice = Choice::Given;
    result.Fingerprint = isSet("fingerprint");
    if (isSet("encoding")) {
        result.Encoding = valueOf("encoding");
        if (!CodePage::Known(result.Encoding))
            return fail(tr("nepoznato kodiranje „%1“ (primer: UTF-8, windows-1250, ISO-8859-2).")
                            .arg(result.Encoding));
        // The one encoding of the client and of the old format, and the
        // code page of connections that do not speak UTF-8.
        result.Settings.Encoding = CodePage::Encoding(result.Encoding);
    }
    // The daemon is headless whatever it was given, so the test for --log below always passes
    // there.
    result.Headless = !desktop || isSet("headless");
    result.Server = desktop && isSet("server");
    if (result.Headless && result.Server)
        return fail(tr("--headless i --server se isključuju."));
    result.Client = desktop && isSet("client");
    if (result.Client && (result.Headless || result.Server))
        return fail(tr("--client se isključuje sa --server i --headless."));
    if (isSet("log")) {
        result.LogPath = valueOf("log");
        if (result.LogPath.isEmpty())
            return fail(tr("--log traži ime datoteke."));
        if (!result.Headless && !result.Server)
            return fail(tr("--log važi samo uz --server ili --headless."));
    }
    if (isSet("passphrase-file")) {
        result.PassphrasePath = valueOf("passphrase-file");
        if (result.PassphrasePath.isEmpty())
            return fail(tr("--passphrase-file traži ime datoteke."));
    }
    result.Settings.Announce = !isSet("no-announce");
    result.Settings.Legacy = isSet("legacy-wire");
    // True means go on, either because the option is absent and the value untouched or because the
    // number was accepted. On false the error is already in the result, and the caller has only to
    // return it.
    const auto count = [&given, &fail](const char *option, qint64 most, qint64 &value) {
        const auto found = given.constFind(QLatin1StringView(option));
        if (found == given.cend())
            return true;
        bool ok = false;
        const qint64 number = found->toLongLong(&ok);
        if (!ok || number < 0 || number > most) {
            fail(tr("--%1 „%2“ nije broj od 0 do %3.").arg(QLatin1StringView(option), *found).arg(most));
            return false;
        }
        value = number;
        return true;
    };
    // These start from the current limits, so an option that was not given writes its old value
    // back.
    qint64 lines = result.Settings.Limits.LinesPerSecond, budget = result.Settings.Limits.SendBudget,
           perAddress = result.Settings.Limits.MaxPerAddress;
    // Evaluation stops at the first failure, so a later one cannot replace its message. The upper
    // bounds of a million also keep the narrowing to int below from losing anything.
    if (!count("lines-per-second", 1'000'000, lines) || !count("send-budget", qint64(1) << 40, budget)
        || !count("max-per-address", 1'000'000, perAddress))
        return result;
    result.Settings.Limits.LinesPerSecond = int(lines);
    result.Settings.Limits.SendBudget = budget;
    result.Settings.Limits.MaxPerAddress = int(perAddress);
    result.Settings.Limits.LimitLoopback = isSet("limit-loopback");
    // Sets only the stall limit, the passphrase wait and the probes, none of which has an option,
    // so it cannot override what was typed.
    tuneFromEnvironment(result.Settings.Limits);

    // BRELVANA_HISTORY ("off" or a file) stands in for the options, for a
    // unit's drop-in; the options win.
    const QString fromEnvironment = qEnvironmentVariable("BRELVANA_HISTORY");
    if (isSet("history") && isSet("no-history"))
        return fail(tr("--history i --no-history se isključuju."));
    // Once this branch is taken the variable is not looked at, so "--history FILE" works even
    // where the environment says "off".
    if (isSet("history")) {
        result.Settings.History.Path = valueOf("history");
        if (result.Settings.History.Path.isEmpty())
            return fail(tr("--history traži ime datoteke."));
    } else if (!isSet("no-history") && fromEnvironment != QStringLiteral("off")) {
        // Reached with neither option given. With "off" or --no-history this is skipped and the
        // path stays as the settings had it.
        result.Settings.History.Path = fromEnvironment.isEmpty() ? HistoryOptions::DefaultPath() : fromEnvironment;
    }
    // The size is handled in whole megabytes here and turned back into bytes at the end.
    qint64 days = result.Settings.History.Days, megabytes = result.Settings.History.MaxBytes / (1024 * 1024);
    if (!count("history-days", 100'000, days) || !count("history-max-mb", qint64(1) << 30, megabytes))
        return result;
    // The shared check lets 0 through, because for the limits above it means no limit. For the
    // history it is refused, even when --no-history is given as well.
    if (days == 0 || megabytes == 0)
        return fail(tr("--history-days i --history-max-mb moraju biti veći od 0 (--no-history isključuje "
                       "istoriju)."));
    result.Settings.History.Days = int(days);
    // The bound of 2^30 megabytes keeps the product at 2^50 bytes at most, well within 64 bits.
    // For example, 64 becomes 67108864.
    result.Settings.History.MaxBytes = megabytes * 1024 * 1024;
    return result;
}
