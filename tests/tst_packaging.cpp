/*
 * Checks what surrounds the program's code in a package: linked libraries, installed files, layer
 * borders, metadata, desktop entry, man pages, translations and the service's options file.
 * Outside programs go through Run, which blocks until the child ends or its time is up, and the
 * test then judges exit code and output; the include check drives its own QProcess because it must
 * write to the compiler. Paths come in as BRELVANA_ macros and point into a build tree that has to
 * be built already. A missing appstreamcli, desktop-file-validate or man skips its test. Scratch
 * files go to temporary directories, so the tests share nothing.
 */
#include "app/CommandLine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// What a program says on both outputs; empty when it did not finish.
struct Run
{
    // Runs the program to its end inside the constructor, with no shell between, so arguments need
    // no quoting. An empty env means the child inherits this process's environment; a non-empty
    // one replaces it whole, so callers start from systemEnvironment() and add to it.
    Run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
    {
        QProcess process;
        if (!env.isEmpty())
            process.setProcessEnvironment(env);
        process.start(program, arguments);
        // False when the program could not start or still runs after two minutes. The exit code
        // means something only when this is true. A child that is still running is killed by
        // QProcess's destructor as the constructor returns.
        finished = process.waitForFinished(120000);
        exitCode = process.exitCode();
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
    }
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};

// Every file under root, as paths relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    // Hidden files count too, so a stray dot file in a package is seen. Directories are walked but
    // not listed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting keeps failure messages the same from run to run.
    files.sort();
    return files;
}

}

// QtTest runs the private slots in the order declared. A slot named x_data is no test of its own:
// it fills the table for x, whose body then runs once per row and fetches the columns by name, so
// names and types must agree in both. QVERIFY and QCOMPARE return from the slot on failure, and
// local objects clean up after themselves.
class tst_packaging : public QObject
{
    Q_OBJECT

private slots:
    void relayLinksNoDisplayLibrary();
    void layersSeeOnlyTheLayersUnder_data();
    void layersSeeOnlyTheLayersUnder();
    void componentsHoldTheirFiles_data();
    void componentsHoldTheirFiles();
    void metainfoValidates_data();
    void metainfoValidates();
    void desktopEntryValidates();
    void desktopActionsOpenTheirRole_data();
    void desktopActionsOpenTheirRole();
    void manPagesRenderCleanly_data();
    void manPagesRenderCleanly();
    void translationsComplete_data();
    void translationsComplete();
    void serviceOptionsFile();
};

// Asks ldd for the libraries the built relay loads. ldd follows dependencies of dependencies, so a
// display library pulled in by some other library is caught as well as one linked directly.
void tst_packaging::relayLinksNoDisplayLibrary()
{
    const Run ldd(QStringLiteral("ldd"), {QStringLiteral(BRELVANA_RELAY_EXE)});
    QVERIFY(ldd.finished);
    QCOMPARE(ldd.exitCode, 0);
    // Proves that ldd really gave a list: without it, empty output would pass the search for
    // forbidden names below.
    QVERIFY2(ldd.out.contains("libQt6Network"), ldd.out.constData());
    // Anchored to the start of each line, so only the library's name is matched and not the path
    // after the arrow. The closing [.-] ends the name: libGL.so.1 and libxcb-shm.so.0 match,
    // libGLdispatch.so.0 does not.
    const QRegularExpression display(QStringLiteral("^\\s*(libQt6Widgets|libQt6Gui|libQt6OpenGL|libGL|libGLX|"
                                                    "libOpenGL|libEGL|libX11|libxcb|libxkbcommon)[.-]"),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = display.match(QString::fromUtf8(ldd.out));
    QVERIFY2(!found.hasMatch(), qPrintable(found.captured(0)));
}

// The required column holds exact paths relative to the prefix, while forbidden is a regular
// expression tried anywhere in each installed path.
void tst_packaging::componentsHoldTheirFiles_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QStringList>("required");
    QTest::addColumn<QString>("forbidden");
    QTest::newRow("brelvana") << "brelvana"
                              << (QStringList{"bin/brelvana", "share/applications/io.brelvana.Brelvana.desktop",
                                              "share/metainfo/io.brelvana.Brelvana.metainfo.xml",
                                              "share/icons/hicolor/48x48/apps/brelvana.png",
                                              "share/icons/hicolor/scalable/apps/brelvana.svg",
                                              "share/man/man1/brelvana.1.gz"})
                              << "brelvana-relay";
    // The $ matters here: bin/brelvana is forbidden, but bin/brelvana-relay, which begins the same
    // way, must pass.
    QTest::newRow("brelvana-relay") << "brelvana-relay"
                                    << (QStringList{"bin/brelvana-relay", "share/man/man8/brelvana-relay.8.gz"})
                                    << "bin/brelvana$|applications|metainfo|icons|man1";
}

// What each package gets: the daemon's holds nothing of the desktop's.
void tst_packaging::componentsHoldTheirFiles()
{
    QFETCH(QString, component);
    QFETCH(QStringList, required);
    QFETCH(QString, forbidden);
    QTemporaryDir prefix;
    // Installs one component from the finished build tree. The prefix given here takes the place
    // of the configured one, so nothing is written to the system.
    const Run install(QStringLiteral(BRELVANA_CMAKE), {QStringLiteral("--install"), QStringLiteral(BRELVANA_BUILD_DIR),
                                                QStringLiteral("--component"), component,
                                                QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.finished);
    QVERIFY2(install.exitCode == 0, install.err.constData());
    const QStringList files = filesUnder(prefix.path());
    for (QString file : required) {
        file.replace(QLatin1String("PACKAGE"), component);
        QVERIFY2(files.contains(file), qPrintable(file + " in " + files.join(' ')));
    }
    const QRegularExpression other(forbidden);
    // Goes over what was really installed, not over the required list, so an unexpected extra file
    // fails too.
    for (const QString &file : files)
        QVERIFY2(!other.match(file).hasMatch(), qPrintable(file));

    // Compressed with no name and no time stamp (gzip -n): bytes 4-7 are
    // the time, and the name flag is bit 3 of byte 3.
    for (const QString &file : files) {
        if (!file.endsWith(QLatin1String(".gz")))
            continue;
        QFile gz(prefix.filePath(file));
        QVERIFY(gz.open(QIODevice::ReadOnly));
        const QByteArray head = gz.read(10);
        // The fixed part of a gzip header is ten bytes. The size is checked first because at(3)
        // must not be asked of a shorter array.
        QCOMPARE(head.size(), 10);
        QVERIFY2(!(head.at(3) & 0x08) && head.mid(4, 4) == QByteArray(4, '\0'), qPrintable(file));
    }
}

void tst_packaging::metainfoValidates_data()
{
    QTest::addColumn<QString>("screenshotUrl");
    // As the build makes it: no screenshots until the pictures are
    // published somewhere.
    QTest::newRow("as built") << QString();
    // The address is never fetched: it is handed to CMake, and later compared with the start of
    // each picture's link.
    QTest::newRow("with screenshots") << "https://brelvana.example.org/docs";
}

// An empty address takes the file the build already made; otherwise a second tree is configured in
// a temporary directory and its file is used. Both then go through the same validator and the same
// checks of the text.
void tst_packaging::metainfoValidates()
{
    QFETCH(QString, screenshotUrl);
    const QString appstreamcli = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (appstreamcli.isEmpty())
        QSKIP("appstreamcli is not installed (Debian package appstream)");
    QString metainfo = QStringLiteral(BRELVANA_BUILD_DIR "/packaging/io.brelvana.Brelvana.metainfo.xml");
    QTemporaryDir dir;
    if (!screenshotUrl.isEmpty()) {
        // The same template, configured by CMake as a build with the
        // pictures' address would.
        const Run configure(QStringLiteral(BRELVANA_CMAKE),
                            {QStringLiteral("-S"), QStringLiteral(BRELVANA_SOURCE_DIR), QStringLiteral("-B"),
                             dir.filePath(QStringLiteral("build")), QStringLiteral("-G"), QStringLiteral("Ninja"),
                             QStringLiteral("-DBUILD_TESTING=OFF"), QStringLiteral("-DBRELVANA_BENCH=OFF"),
                             QStringLiteral("-DBRELVANA_SCREENSHOT_URL=") + screenshotUrl});
        QVERIFY(configure.finished);
        QVERIFY2(configure.exitCode == 0, configure.err.constData());
        // Configuring is enough to have this file: no build step is run in the second tree.
        metainfo = dir.filePath(QStringLiteral("build/packaging/io.brelvana.Brelvana.metainfo.xml"));
    }
    // With --no-net the validator does not try to reach the links in the file, so the result does
    // not depend on a connection.
    const Run validate(appstreamcli, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY(validate.finished);
    QVERIFY2(validate.exitCode == 0, (validate.out + validate.err).constData());
    QFile file(metainfo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Its launchable is the desktop entry the package installs.
    QVERIFY(text.contains("<launchable type=\"desktop-id\">io.brelvana.Brelvana.desktop</launchable>"));
    QVERIFY(QFile::exists(QStringLiteral(BRELVANA_SOURCE_DIR "/packaging/io.brelvana.Brelvana.desktop")));
    // Every picture it links is one of the README's.
    QCOMPARE(text.count("</screenshot>"), screenshotUrl.isEmpty() ? 0 : 3);
    const QRegularExpression image(QStringLiteral("<image>([^<]*)</image>"));
    for (const QRegularExpressionMatch &match : image.globalMatch(QString::fromUtf8(text))) {
        const QString url = match.captured(1);
        // The slash is added so that the address must end at a path border. The last part of the
        // link is then looked up in the source tree: for .../docs/a.png that is a.png in docs/.
        QVERIFY2(url.startsWith(screenshotUrl + QLatin1Char('/')), qPrintable(url));
        QVERIFY2(QFile::exists(QStringLiteral(BRELVANA_SOURCE_DIR "/docs/") + url.section(QLatin1Char('/'), -1)),
                 qPrintable(url));
    }
}

void tst_packaging::layersSeeOnlyTheLayersUnder_data()
{
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("allowed");
    // Names the row after its content, such as "client includes core/room/ChatRoom.h", so a
    // failure tells at once which border was crossed.
    const auto row = [](const char *layer, const char *header, bool allowed) {
        QTest::addRow("%s includes %s", layer, header) << QString::fromLatin1(layer) << QString::fromLatin1(header)
                                                       << allowed;
    };
    // The way down builds.
    row("core_base", "protocol/LineSplitter.h", true);
    row("core_room", "core/base/RoomPeer.h", true);
    row("core_tls", "core/net/PeerBridge.h", true);
    row("core_relay", "core/room/ChatRoom.h", true);
    row("client", "core/net/TClientSocket.h", true);
    row("server", "core/relay/Relay.h", true);
    // The room meets peers, never sockets; nothing under the relay knows it.
    row("core_room", "core/net/TCustomWinSocket.h", false);
    row("core_room", "core/relay/Relay.h", false);
    row("core_net", "core/room/ChatRoom.h", false);
    row("core_net", "core/tls/TlsOptions.h", false);
    row("core_web", "core/tls/TlsServer.h", false);
    row("core_base", "core/net/FlowControl.h", false);
    // The first row seen from the other side: core_base may include from protocol, so protocol
    // must not include from core/base, or the two would depend on each other.
    row("protocol", "core/base/Exception.h", false);
    // The client speaks the wire: no room, no relay.
    row("client", "core/room/ChatRoom.h", false);
    row("client", "core/relay/Relay.h", false);
    row("toolkit", "client/ClientSession.h", false);
}

// Each layer is compiled with an include root of the layers it may use:
// an include the wrong way does not build, whatever the file.
void tst_packaging::layersSeeOnlyTheLayersUnder()
{
    QFETCH(QString, layer);
    QFETCH(QString, header);
    QFETCH(bool, allowed);
    QFile paths(QStringLiteral(BRELVANA_LAYERS_DIR "/") + layer + QStringLiteral(".txt"));
    // Must fail here: with no include roots read, the forbidden headers would not be found either,
    // and those rows would pass without testing anything.
    QVERIFY2(paths.open(QIODevice::ReadOnly), qPrintable(paths.fileName()));
    // Only parses, writing no object file. The lone dash reads the source from standard input,
    // where no file extension tells the language, hence -x c++. Qt's headers can refuse to compile
    // without position independent code.
    QStringList arguments{QStringLiteral("-fsyntax-only"), QStringLiteral("-std=gnu++17"), QStringLiteral("-fPIC"),
                          QStringLiteral("-x"), QStringLiteral("c++"), QStringLiteral("-")};
    // The file has one include root to a line. The newline at its end leaves an empty last piece,
    // which would otherwise become a bare -I.
    for (const QByteArray &path : paths.readAll().split('\n'))
        if (!path.isEmpty())
            arguments << QStringLiteral("-I") + QString::fromUtf8(path);
    QProcess compiler;
    compiler.start(QStringLiteral(BRELVANA_CXX), arguments);
    QVERIFY(compiler.waitForStarted());
    compiler.write("#include \"" + header.toUtf8() + "\"\n");
    // The compiler reads until its input ends; left open, it would wait until the timeout below.
    compiler.closeWriteChannel();
    QVERIFY(compiler.waitForFinished(120000));
    const QByteArray errors = compiler.readAllStandardError();
    if (allowed) {
        QVERIFY2(compiler.exitCode() == 0, errors.constData());
    } else {
        // A failing exit alone proves little, since a header that is found can still fail to
        // compile. The message must therefore name this very header as missing, in GCC's wording.
        QVERIFY(compiler.exitCode() != 0);
        // Not found, rather than failed for some other reason.
        QVERIFY2(errors.contains(header.toUtf8() + ": No such file or directory"), errors.constData());
    }
}

void tst_packaging::desktopEntryValidates()
{
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validate.isEmpty())
        QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
    const Run run(validate, {QStringLiteral(BRELVANA_SOURCE_DIR "/packaging/io.brelvana.Brelvana.desktop")});
    QVERIFY(run.finished);
    // Output is judged beside the exit code because the validator can print warnings and still
    // exit with 0.
    QVERIFY2(run.exitCode == 0 && run.out.isEmpty(), (run.out + run.err).constData());
}

void tst_packaging::desktopActionsOpenTheirRole_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("client");
    QTest::newRow("server") << "server" << true << false;
    QTest::newRow("client") << "client" << false << true;
}

// The desktop entry's actions run the program with options it takes, each
// opening its role without the chooser.
void tst_packaging::desktopActionsOpenTheirRole()
{
    QFETCH(QString, action);
    QFile file(QStringLiteral(BRELVANA_SOURCE_DIR "/packaging/io.brelvana.Brelvana.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QString group, exec, name, serbian;
    QStringList actions;
    // A small reader of the entry's format: a line starting with [ opens a group, and the keys
    // after it belong to that group until the next one. This matters because Name and Exec occur
    // in several groups. A line "Actions=server;client;" gives two names, the empty piece after
    // the last semicolon being dropped.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            group = line;
        else if (group == QLatin1String("[Desktop Entry]") && line.startsWith(QLatin1String("Actions=")))
            actions = line.mid(8).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        else if (group == QStringLiteral("[Desktop Action %1]").arg(action) && line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
        else if (group == QStringLiteral("[Desktop Action %1]").arg(action) && line.startsWith(QLatin1String("Name=")))
            name = line.mid(5);
        else if (group == QStringLiteral("[Desktop Action %1]").arg(action)
                 && line.startsWith(QLatin1String("Name[sr@latin]=")))
            serbian = line.section(QLatin1Char('='), 1);
    }
    // A desktop shows only the actions listed under Actions, so a group of its own is not enough.
    QVERIFY(actions.contains(action));
    QVERIFY(!name.isEmpty() && !serbian.isEmpty());
    // Splits at spaces and knows no quoting, so this check fits only an Exec line without quoted
    // arguments.
    const QStringList arguments = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(!arguments.isEmpty() && arguments.first() == QLatin1String("brelvana"), qPrintable(exec));
    // The program's own parser, given the whole list with the program name first. An option
    // renamed in the code but not in the desktop entry fails here.
    const CommandLine options = CommandLine::Parse(arguments);
    QVERIFY2(!options.Exit, qPrintable(options.Output));
    QVERIFY(!options.Headless);
    // QTEST compares with the column of that name in the current row, which is why neither column
    // is fetched above.
    QTEST(options.Server, "server");
    QTEST(options.Client, "client");
}

void tst_packaging::manPagesRenderCleanly_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("brelvana") << "brelvana.1";
    QTest::newRow("brelvana-relay") << "brelvana-relay.8";
}

// As lintian checks them: no warning from groff.
void tst_packaging::manPagesRenderCleanly()
{
    QFETCH(QString, page);
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        QSKIP("man is not installed (Debian package man-db)");
    // Starts from the full environment, since Run passes on exactly what it is given and man needs
    // PATH to find its helpers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Whether a line can be filled without a warning depends on the width, so it is fixed rather
    // than taken from the terminal.
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Run render(man, {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                           QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"),
                           QStringLiteral(BRELVANA_SOURCE_DIR "/packaging/man/") + page},
                     env);
    QVERIFY(render.finished);
    QCOMPARE(render.exitCode, 0);
    // Warnings go to standard error and need not change the exit code, so silence there is the
    // real check. The output must still hold something, or a page that rendered to nothing would
    // pass.
    QVERIFY2(render.err.isEmpty(), render.err.constData());
    QVERIFY(!render.out.isEmpty());
}

// The service reads its options from /etc/default/brelvana-relay: the unit
// names it, the file holds only comments and settings that systemd parses,
// it lists every option of the relay's that the socket unit leaves to it,
// and with each of its settings taken as it stands the relay starts.
void tst_packaging::serviceOptionsFile()
{
    QFile unit(QStringLiteral(BRELVANA_SOURCE_DIR "/debian/brelvana-relay.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArrayList unitLines = unit.readAll().split('\n');
    // The dash before the path lets the service start even when the file is absent. Whole lines
    // are compared, so a trailing space in the unit fails as well.
    QVERIFY(unitLines.contains("EnvironmentFile=-/etc/default/brelvana-relay"));
    // Without braces and as a word of its own, the variable is split by systemd at white space
    // into separate arguments; ${...} would pass it on as one.
    QVERIFY(unitLines.contains("ExecStart=/usr/bin/brelvana-relay $BRELVANA_RELAY_OPTIONS"));

    QFile file(QStringLiteral(BRELVANA_SOURCE_DIR "/debian/brelvana-relay.default"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // NAME=VALUE, the value unquoted or in double quotes, as systemd reads
    // an environment file; commented out, as every setting ships.
    static const QRegularExpression setting(QStringLiteral("^#?([A-Z_]+)=(\"[^\"$`\\\\]*\"|[^\\s\"'$`\\\\]*)$"));
    // Collects the file's settings on top of the current environment, so that the relay is run
    // below much as systemd would run it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QStringList options;
    QStringList named;
    for (const QString &line : text.split(u'\n')) {
        // A setting without its # would already be in force on installation, so it is refused.
        QVERIFY2(line.isEmpty() || line.startsWith(u'#'), qPrintable(line));
        const QRegularExpressionMatch match = setting.match(line);
        // Prose has a space after the #, a setting has none. So a line like #NAME=a b, with an
        // unquoted space, fails here instead of passing for a comment.
        if (line.startsWith(u'#') && line.contains(u'=') && !line.startsWith(QStringLiteral("# ")))
            QVERIFY2(match.hasMatch(), qPrintable(line));
        if (match.hasMatch()) {
            QString value = match.captured(2);
            // The pattern has already made sure of the closing quote, so both ends can go: "a b"
            // with its quotes is five characters, and mid(1, 3) leaves a b.
            if (value.startsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            // Split at spaces, as systemd splits the unbraced variable in ExecStart. Settings of
            // other names reach the relay through its environment.
            if (match.captured(1) == QStringLiteral("BRELVANA_RELAY_OPTIONS"))
                options += value.split(u' ', Qt::SkipEmptyParts);
            else
                environment.insert(match.captured(1), value);
        }
        // Takes options described on a line of their own, after # and exactly three spaces. An
        // option merely mentioned within a sentence does not count as listed.
        static const QRegularExpression listed(QStringLiteral("^#   (--[a-z-]+)"));
        const QRegularExpressionMatch option = listed.match(line);
        if (option.hasMatch())
            named.append(option.captured(1));
    }
    QVERIFY(environment.contains(QStringLiteral("BRELVANA_WEB_PORT")));

    // Every option --help lists is there, but those of the sockets'
    // (ports, addresses), the history's file (BRELVANA_HISTORY) and those
    // that only print.
    const Run help(QStringLiteral(BRELVANA_RELAY_EXE), {QStringLiteral("--help")}, environment);
    QCOMPARE(help.exitCode, 0);
    // Two spaces, then perhaps a short form, then the long one: a line starting "  -h, --help"
    // gives --help. The multiline option makes ^ match at each line of the text.
    static const QRegularExpression helpOption(QStringLiteral("^  (?:-., )?(--[a-z-]+)"), QRegularExpression::MultilineOption);
    // An option added to the relay's help must either be described in the defaults file or be put
    // in this list; otherwise the loop below fails and names it.
    const QStringList notHere{"--help", "--version", "--fingerprint", "--port", "--web-port", "--tls-port",
                              "--web-tls-port", "--listen", "--history", "--key"};
    for (auto it = helpOption.globalMatch(QString::fromUtf8(help.out)); it.hasNext();) {
        const QString option = it.next().captured(1);
        QVERIFY2(notHere.contains(option) || named.contains(option), qPrintable(option));
    }

    // The settings as they stand, and the options the example names,
    // start the relay (--fingerprint: it goes as far as its certificate).
    QTemporaryDir state;
    environment.insert(QStringLiteral("STATE_DIRECTORY"), state.path());
    // Set after the file's settings were read, so both these values win over them: state goes to a
    // directory removed afterwards, and no history is kept.
    environment.insert(QStringLiteral("BRELVANA_HISTORY"), QStringLiteral("off"));
    const Run relay(QStringLiteral(BRELVANA_RELAY_EXE), options + QStringList{QStringLiteral("--fingerprint")}, environment);
    QVERIFY2(relay.exitCode == 0, relay.err.constData());
}

// Makes a QCoreApplication, so the tests run without a display. The macro needs only the class
// declaration, so members may still be defined after it.
QTEST_GUILESS_MAIN(tst_packaging)
void tst_packaging::translationsComplete_data()
{
    QTest::addColumn<QString>("file");
    // Read again from the sources, as lupdate would update it.
    QTest::addColumn<bool>("fromSources");
    // True runs lupdate over the program's sources before the file is judged; false takes the file
    // as it is stored.
    QTest::newRow("brelvana_en") << "brelvana_en.ts" << true;
    QTest::newRow("qt_sr") << "qt_sr.ts" << false;
}

// A text added without its translation, one whose translation dropped a
// placeholder, and one left behind when its source went are all caught.
void tst_packaging::translationsComplete()
{
    QFETCH(QString, file);
    QFETCH(bool, fromSources);
    QString path = QStringLiteral(BRELVANA_SOURCE_DIR "/translations/") + file;
    QTemporaryDir dir;
    if (fromSources) {
        const QString copy = dir.filePath(file);
        QVERIFY(QFile::copy(path, copy));
        // A copy keeps the permissions of its source, so from a read-only tree lupdate could not
        // write to it. Working on a copy leaves the source tree unchanged.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        QStringList arguments{QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-extensions"),
                              QStringLiteral("cpp,h")};
        // A new folder with texts to translate must be added here. A text whose folder is not
        // scanned looks to lupdate as if its source had gone.
        for (const char *folder : {"app", "client", "core", "server", "toolkit"})
            arguments << QStringLiteral(BRELVANA_SOURCE_DIR "/") + QLatin1StringView(folder);
        arguments << QStringLiteral("-ts") << copy;
        const Run lupdate(QStringLiteral(BRELVANA_LUPDATE), arguments);
        QVERIFY(lupdate.finished);
        QVERIFY2(lupdate.exitCode == 0, lupdate.err.constData());
        path = copy;
    }
    QFile ts(path);
    QVERIFY(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    // These hold the latest context and source seen. That works because a context's name comes
    // before its messages in the file, and a message's source before its translation.
    QString context, source;
    QStringList untranslated, placeholders;
    int messages = 0;
    const QRegularExpression placeholder(QStringLiteral("%(\\d+|n)"));
    // Gives the set of placeholders, sorted and without repeats, so a translation may reorder them
    // or use one twice: "%2: %1" equals "%1 (%2)", but "%1" alone does not.
    const auto used = [&placeholder](const QString &text) {
        QStringList found;
        for (const QRegularExpressionMatch &m : placeholder.globalMatch(text))
            found << m.captured(0);
        found.sort();
        found.removeDuplicates();
        return found;
    };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
            ++messages;
        } else if (xml.name() == u"translation") {
            const QString type = xml.attributes().value(QLatin1StringView("type")).toString();
            // Plural translations keep their forms in child elements, which readElementText by
            // default treats as an error; here their texts are joined.
            QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            // A finished translation has no type. lupdate marks a new text as unfinished and one
            // without a source as vanished, so one test catches both, and the type is shown in the
            // message.
            if (!type.isEmpty() || text.isEmpty())
                untranslated << context + u'/' + source + u' ' + type;
            else if (used(text) != used(source))
                placeholders << context + u'/' + source + QStringLiteral(" → ") + text;
        }
    }
    // The loop also ends at a syntax error, so this comes before the lists are trusted to cover
    // the whole file.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // A file without messages would leave both lists empty and pass.
    QVERIFY(messages > 0);
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(u'\n')));
    QVERIFY2(placeholders.isEmpty(), qPrintable(placeholders.join(u'\n')));
}

#include "tst_packaging.moc"
