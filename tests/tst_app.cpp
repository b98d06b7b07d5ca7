// Start-up and the mode chooser: which windows exist when, what they hold
// open, and that errors are shown while the program goes on.
#include "app/BrelvanaForma.h"
#include "protocol/ChatPort.h"
#include "client/ClientForma.h"
#include "app/CommandLine.h"
#include "toolkit/DesignFont.h"
#include "app/PassphraseFile.h"
#include "core/relay/Endpoint.h"
#include "core/room/PassphraseGate.h"
#include "server/ServerForma.h"
#include "toolkit/TApplication.h"
#include "toolkit/TButton.h"
#include "toolkit/TEdit.h"
#include "toolkit/TLabel.h"
#include "toolkit/TMemo.h"
#include "core/net/TServerSocket.h"
#include "core/net/TServerWinSocket.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"
#include "core/base/Translation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <pwd.h>

#include <QtEndian>
#include <algorithm>

namespace {

// Goes over the application's top-level widgets, hidden ones included, so a window that was closed
// but never deleted still turns up here. init and cleanup rely on that to notice a form left
// behind by a test.
QList<TForm *> LiveForms()
{
    QList<TForm *> forms;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<TForm *>(w))
            forms.append(form);
    }
    return forms;
}

// Narrows LiveForms to what is on the screen. While a role window runs, the chooser is still live
// but hidden, so the two lists differ then.
QList<TForm *> VisibleForms()
{
    QList<TForm *> visible;
    for (TForm *form : LiveForms()) {
        if (form->isVisible())
            visible.append(form);
    }
    return visible;
}

// The search goes through all descendants of each live form, hidden forms included. A form that
// failed to open its port but was never deleted would therefore still be counted, which is what
// portTakenLeavesTheChooser looks for.
int ServerSockets()
{
    int count = 0;
    for (TForm *form : LiveForms())
        count += int(form->findChildren<TServerSocket *>().size());
    return count;
}

// Tries the port on all interfaces and gives it up again when probe is destroyed on return, so the
// caller can bind it next. Qt listens with address reuse on Unix, so closed connections that still
// linger on the port do not make it look taken.
bool Bindable(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, port);
}

// Whether the process has its own handler for the signal (SigCgt in
// /proc/PID/status): the program is up far enough to take it.
bool Catches(qint64 pid, int signal)
{
    // A process that has already ended has no such file. The open then fails and the answer is
    // false, which a polling caller simply tries again.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Files under /proc report a size of zero, so the whole text is read at once rather than
    // looped over by size or end of file.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // The seven characters of "SigCgt:" are cut off and the rest is read as hexadecimal.
            // Signal n is bit n - 1: SIGTERM is 15, so its bit is 14 and a mask of 4000 means that
            // it alone is caught.
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (quint64(1) << (signal - 1)));
        }
    }
    return false;
}

// The TCP port that process pid listens on, from /proc; 0 while it has none.
// The test's environment with no locale of its own but the given
// variables ("LANG=en_US.UTF-8").
QProcessEnvironment Localized(const QStringList &variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All four go, since any one left over from the machine running the tests could decide the
    // language in place of the given variables.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        environment.remove(QLatin1StringView(name));
    // Lets the desktop program run where there is no display. The relay is started with the same
    // environment.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Splits at the first equals sign only: "LANG=sr_RS@latin" gives the name LANG and the value
    // sr_RS@latin, and a value with an equals sign of its own would stay whole.
    for (const QString &variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    return environment;
}

// Works in two steps: the process's descriptors give the inode numbers of its sockets, then the
// kernel's TCP tables give the port of a listening socket with one of those inodes. The first
// match in table order wins, so this suits a process with one listening port. Where a relay has
// several, Started takes the chat port from its log instead.
quint16 ListeningPort(qint64 pid)
{
    QSet<QByteArray> sockets;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The descriptor links point at names such as socket:[12345] that are no files, so Qt sees
    // them as broken links. QDir::System is the filter that lists those.
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        // A socket's link reads socket:[inode] (not a path, so readlink).
        char buffer[64] = {};
        // readlink writes no terminating zero and returns -1 when the descriptor was closed in the
        // meantime. The length is therefore taken from n, and a failure becomes an empty name that
        // matches nothing.
        const ssize_t n = ::readlink(QFile::encodeName(fd.filePath()).constData(), buffer, sizeof buffer - 1);
        const QByteArray name(buffer, n > 0 ? n : 0);
        // Keeps the inode number alone: "socket:[12345]" has 14 characters, so mid(8, 5) gives
        // 12345, the same text as in the inode column of the tables.
        if (name.startsWith("socket:["))
            sockets.insert(name.mid(8, name.size() - 9));
    }
    // Both tables are needed: a socket listening on the IPv6 wildcard is in tcp6 alone, even when
    // it takes IPv4 connections too.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The columns are padded with spaces, and simplified() makes the indexes fixed. The
            // heading row has "st" where the state belongs and the empty last line has too few
            // fields, so neither matches. A local address of 0100007F:0913 gives hexadecimal 0913,
            // which is port 2323.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // sl local_address rem_address st ... inode; 0A is LISTEN.
            if (fields.size() > 9 && fields.at(3) == "0A" && sockets.contains(fields.at(9)))
                return quint16(fields.at(1).mid(fields.at(1).indexOf(':') + 1).toUInt(nullptr, 16));
        }
    }
    // Zero stands for "not yet": callers poll with QTRY_VERIFY_WITH_TIMEOUT until the port differs
    // from it.
    return 0;
}

// Every address and port the process listens on, as "127.0.0.1:2323" or
// "[::1]:2323", read from the kernel's tables: what it bound, whoever
// picked the numbers.
QStringList ListeningOn(qint64 pid)
{
    // The inodes of the process's sockets, gathered as in ListeningPort. Here every listening
    // socket found in the tables is reported, with its address, instead of the first port alone.
    QSet<QByteArray> sockets;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[64] = {};
        const ssize_t n = ::readlink(QFile::encodeName(fd.filePath()).constData(), buffer, sizeof buffer - 1);
        const QByteArray name(buffer, n > 0 ? n : 0);
        if (name.startsWith("socket:["))
            sockets.insert(name.mid(8, name.size() - 9));
    }
    QStringList found;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Passes over the heading, the empty last line, connections that are not in the
            // listening state, and sockets of other processes.
            if (fields.size() <= 9 || fields.at(3) != "0A" || !sockets.contains(fields.at(9)))
                continue;
            const QList<QByteArray> local = fields.at(1).split(':');
            // Each 32-bit word of the address in the host's (little-endian) order.
            QByteArray bytes = QByteArray::fromHex(local.at(0));
            // Turns each word around into network order: 0100007F is read as the bytes 01 00 00 7F
            // and becomes 7F 00 00 01, which is 127.0.0.1. An IPv6 address is four such words,
            // each reversed on its own and left in its place.
            for (qsizetype word = 0; word + 4 <= bytes.size(); word += 4)
                std::reverse(bytes.begin() + word, bytes.begin() + word + 4);
            QHostAddress address;
            // Four bytes come from the tcp table and sixteen from tcp6. The integer form of
            // setAddress wants the host's order, hence the conversion, while the byte form takes
            // network order as it is.
            if (bytes.size() == 4)
                address.setAddress(qFromBigEndian<quint32>(bytes.constData()));
            else
                address.setAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
            const QString port = QString::number(local.at(1).toUInt(nullptr, 16));
            found.append(bytes.size() == 4 ? address.toString() + u':' + port
                                           : u'[' + address.toString() + QStringLiteral("]:") + port);
        }
    }
    // Table order says nothing about the order of binding, so the list is sorted as text. Callers
    // sort what they expect in the same way before comparing the two lists.
    found.sort();
    return found;
}

// brelvana-relay or brelvana --headless started as the test says (as
// nobody, when asked and run as root), its standard output and error kept.
struct Started
{
    // Builds the environment, connects the output handlers and starts the program, but does not
    // wait for it. A caller waits with process.waitForStarted() or Listening(), and for a start
    // that must fail, for the process to finish.
    Started(const QStringList &arguments, bool desktop = false, bool asNobody = false,
            const QHash<QString, QString> &variables = {}, bool window = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Not the suite's zeros: the defaults themselves are what is tried.
        for (const char *name : {"BRELVANA_WEB_PORT", "BRELVANA_TLS_PORT", "BRELVANA_WEB_TLS_PORT"})
            environment.remove(QString::fromLatin1(name));
        // A state directory inherited from a service manager would lie outside this test. With
        // XDG_STATE_HOME set to the object's own temporary directory, two relays side by side do
        // not share one either.
        environment.remove(QStringLiteral("STATE_DIRECTORY"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        // Comes after the removals above, so a test can set one of those very variables again, as
        // the row with BRELVANA_WEB_PORT=HELD does.
        for (auto i = variables.cbegin(); i != variables.cend(); ++i)
            environment.insert(i.key(), i.value());
        // The server window, as any test's window, on no display.
        if (window)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        // Connected before the start, so the first lines are not missed. Qt delivers the signal
        // while events are processed or a waitFor call runs, so output grows while a test polls,
        // not between two plain statements.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { errors += process.readAllStandardError(); });
        // The program comes first in the list and its arguments after it. The list stays in one
        // piece so that setpriv can be put in front of it below.
        QStringList command{desktop ? QStringLiteral(BRELVANA_EXE) : QStringLiteral(BRELVANA_RELAY_EXE)};
        if (desktop)
            command.append(window ? QStringLiteral("--server") : QStringLiteral("--headless"));
        // Added for every start: the relay under test does not announce itself, and keeps no
        // history that could reach a later start.
        command += arguments + QStringList{"--no-announce", "--no-history"};
        if (asNobody) {
            // setpriv runs the program itself (runuser would stay its
            // parent), so the process id is the relay's.
            const passwd *user = ::getpwnam("nobody");
            // The temporary directory belongs to the user running the tests, so it is handed to
            // nobody, or the program could not write there. If the user is unknown or the change
            // is refused, nothing is started and the caller's waitForStarted fails.
            if (!user || ::chown(QFile::encodeName(state.path()).constData(), user->pw_uid, user->pw_gid) != 0)
                return;
            command = QStringList{"--reuid", QString::number(user->pw_uid), "--regid", QString::number(user->pw_gid),
                                  "--clear-groups", "--"} + command;
            process.start(QStringLiteral("setpriv"), command);
        } else {
            process.start(command.takeFirst(), command);
        }
    }
    // Ends the program while output and errors still exist, since the handlers write to them as
    // the last output arrives. A program that has already finished is left alone. One that ignores
    // the request for 10 seconds is left to QProcess, whose destructor kills it.
    ~Started()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished(10000);
    }
    // Up, its chat port told ("Adresa: A port:P").
    bool Listening() { return WaitForListeningPort([this] { return output; }, port); }
    // Declared before process and so destroyed after it: the directory is removed once the program
    // that uses it is gone.
    QTemporaryDir state;
    QProcess process;
    // Everything read so far, never cut back, so a test can search it again and again for a line
    // that may come late.
    QByteArray output;
    QByteArray errors;
    // Stays 0 until Listening has found the chat port in output.
    quint16 port = 0;
};

// Holds a port on 127.0.0.1: the one asked for, or any. A port someone
// else already has is held for the test just as well.
struct Held
{
    // With wanted left at 0 the kernel picks the port, and port tells which. If the listen fails,
    // port keeps the wanted number and held is false. Tests that asked for any port check held
    // first, since port would then be 0.
    explicit Held(quint16 wanted = 0)
    {
        held = server.listen(QHostAddress::LocalHost, wanted);
        port = held ? server.serverPort() : wanted;
    }
    QTcpServer server;
    bool held = false;
    quint16 port = 0;
};

// A refused connection gives false at once, while an unanswered one takes the full 5 seconds. The
// connection is dropped on return, so the relay sees a peer come and go.
bool Reaches(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(5000);
}

}

// Some tests drive the forms inside this process, others call the command line parser directly,
// and the rest start the built programs and watch them through their output, sockets and exit
// codes. Qt Test runs init and cleanup around each data row, so every row has a fresh chooser,
// error catcher and settings, even where it uses none of them. A test that opens a role window
// must see it deleted before it ends, or cleanup fails.
class tst_app : public QObject
{
    Q_OBJECT

private:
    // Clicks a chooser button. ShowModal runs a nested loop inside the
    // click, so drive runs from within that loop with the modal window;
    // the window is closed afterwards whatever drive did. Returns the
    // modal window's class name, or "" if no window was shown modally.
    QString ClickAndDrive(TButton *button, const std::function<void(TForm *)> &drive)
    {
        // The click is delivered directly, so mouseClick does not return until the handler has,
        // and with it the modal window's nested loop.
        return PressAndDrive([button] { QTest::mouseClick(button, Qt::LeftButton); }, drive);
    }

    // The same, with press doing what presses the button.
    QString PressAndDrive(const std::function<void()> &press, const std::function<void(TForm *)> &drive)
    {
        // Set by the timer's handler, so it stays empty when no modal form was up as the timer
        // fired. Tests use that to prove that a button opened nothing.
        QString shown;
        // Owned here, so it cannot fire in a later click if this one
        // showed nothing.
        QTimer driver;
        driver.setSingleShot(true);
        connect(&driver, &QTimer::timeout, this, [&] {
            // Guarded, because drive may end up with the form deleted, as when it closes the
            // chooser under a server window. The plain pointer would then be stale at the Close
            // below.
            QPointer<TForm> form = qobject_cast<TForm *>(QApplication::activeModalWidget());
            if (!form)
                return;
            shown = QString::fromLatin1(form->metaObject()->className());
            // A QVERIFY that fails inside drive returns from drive alone. The form is still closed
            // here, and the test itself has to look at QTest::currentTestFailed() to stop.
            drive(form);
            if (form)
                form->Close();
        });
        // A zero timeout fires on the next turn of an event loop. The timer is started before
        // press, so that turn is the one of the modal loop which press enters.
        driver.start(0);
        press();
        return shown;
    }

    // While it lives, errors shown by the application are collected in Messages.
    // escapeClosesErrorBox resets it early to have the real message box back.
    std::unique_ptr<ErrorCatcher> errors;
    // Optional so that init can rebuild it with emplace, which destroys the previous test's object
    // first.
    std::optional<TempSettings> settings;

private slots:
    // What the command line gives the programs, and how it refuses.
    void commandLine_data()
    {
        // In the rows that exit, the port and headless columns are fillers: commandLine checks
        // them only when the program is to go on.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("headless");
        QTest::newRow("none") << QStringList{} << false << 0 << 23 << false;
        QTest::newRow("port") << QStringList{"--port", "2323"} << false << 0 << 2323 << false;
        // Port 0 is a valid value and not the same as no port given, which is 23. 70000 below is
        // past 65535, the highest there is.
        QTest::newRow("headless") << QStringList{"--headless", "--port", "0"} << false << 0 << 0 << true;
        QTest::newRow("encoding") << QStringList{"--encoding", "windows-1250"} << false << 0 << 23 << false;
        // Help and version end the program too, but with exit code 0. Wrong options end it with 2.
        QTest::newRow("help") << QStringList{"--help"} << true << 0 << 23 << false;
        QTest::newRow("version") << QStringList{"--version"} << true << 0 << 23 << false;
        QTest::newRow("bad port") << QStringList{"--port", "70000"} << true << 2 << 23 << false;
        QTest::newRow("port not a number") << QStringList{"--port", "x"} << true << 2 << 23 << false;
        QTest::newRow("unknown encoding") << QStringList{"--encoding", "klingon"} << true << 2 << 23 << false;
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << 2 << 23 << false;
        QTest::newRow("stray argument") << QStringList{"server"} << true << 2 << 23 << false;
        QTest::newRow("server window") << QStringList{"--server", "--port", "0"} << false << 0 << 0 << false;
        QTest::newRow("not announced") << QStringList{"--headless", "--no-announce"} << false << 0 << 23 << true;
        QTest::newRow("server window and headless") << QStringList{"--server", "--headless"} << true << 2 << 23 << false;
        QTest::newRow("client window") << QStringList{"--client", "--port", "2323"} << false << 0 << 2323 << false;
        QTest::newRow("client and server window") << QStringList{"--client", "--server"} << true << 2 << 23 << false;
        QTest::newRow("client window and headless") << QStringList{"--client", "--headless"} << true << 2 << 23 << false;
        QTest::newRow("legacy wire") << QStringList{"--legacy-wire", "--headless"} << false << 0 << 23 << true;
        QTest::newRow("passphrase file") << QStringList{"--headless", "--passphrase-file", "/nonexistent/lozinka"}
                                         << false << 0 << 23 << true;
        // An empty value and a missing value are separate mistakes and both are refused. A named
        // file that does not exist is accepted at this stage.
        QTest::newRow("passphrase file unnamed") << QStringList{"--passphrase-file="} << true << 2 << 23 << false;
        QTest::newRow("passphrase file missing its value") << QStringList{"--passphrase-file"} << true << 2 << 23 << false;
        // A passphrase on the command line is for everyone on the machine to read.
        QTest::newRow("passphrase itself") << QStringList{"--passphrase", "tajna"} << true << 2 << 23 << false;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        // Parse takes the whole argument list, program name first, as a process gets it.
        arguments.prepend(QStringLiteral("brelvana"));
        const CommandLine options = CommandLine::Parse(arguments);
        QTEST(options.Exit, "exits");
        QTEST(options.ExitCode, "exitCode");
        if (!options.Exit) {
            QTEST(int(options.Settings.Port), "port");
            QTEST(options.Headless, "headless");
            // The expectation is read from the row's own arguments, so a new row needs no further
            // column for these flags. It works for options written as words of their own, not for
            // the form with an equals sign.
            QCOMPARE(options.Server, arguments.contains(QStringLiteral("--server")));
            QCOMPARE(options.Client, arguments.contains(QStringLiteral("--client")));
            QCOMPARE(options.Settings.Announce, !arguments.contains(QStringLiteral("--no-announce")));
            QCOMPARE(options.Settings.Legacy, arguments.contains(QStringLiteral("--legacy-wire")));
            // Only named: the file is read when the program starts, not here.
            const qsizetype file = arguments.indexOf(QStringLiteral("--passphrase-file"));
            QCOMPARE(options.PassphrasePath, file < 0 ? QString() : arguments.at(file + 1));
            QVERIFY(options.Settings.PassphraseDigest.isEmpty());
        }
        // Help and version are left out because their exit code is 0 and their text does not begin
        // with the program's name and a colon.
        if (options.ExitCode != 0)
            QVERIFY(options.Output.startsWith(QStringLiteral("brelvana: ")));
    }

    // The language the environment asks for, read as gettext reads it:
    // English when it asks for English, Serbian otherwise.
    void languageFromEnvironment_data()
    {
        // The columns stand in the order in which gettext consults the variables, and an empty
        // string counts as a variable that is not set.
        QTest::addColumn<QString>("language"); // LANGUAGE
        QTest::addColumn<QString>("all");      // LC_ALL
        QTest::addColumn<QString>("messages"); // LC_MESSAGES
        QTest::addColumn<QString>("lang");     // LANG
        QTest::addColumn<QString>("chosen");
        QTest::newRow("nothing set") << "" << "" << "" << "" << "sr";
        QTest::newRow("C") << "" << "" << "" << "C" << "sr";
        QTest::newRow("POSIX") << "" << "" << "" << "POSIX" << "sr";
        // The C locale switches LANGUAGE off, even with an encoding added to its name. In the
        // "German, then English" row the locale is a real one, so the list counts there.
        QTest::newRow("C ignores LANGUAGE") << "en" << "" << "" << "C.UTF-8" << "sr";
        QTest::newRow("English") << "" << "" << "" << "en_US.UTF-8" << "en";
        QTest::newRow("British English") << "" << "" << "" << "en_GB.UTF-8" << "en";
        QTest::newRow("Serbian, Latin") << "" << "" << "" << "sr_RS@latin" << "sr";
        QTest::newRow("Serbian") << "" << "" << "" << "sr_RS.UTF-8" << "sr";
        QTest::newRow("German: none of ours") << "" << "" << "" << "de_DE.UTF-8" << "sr";
        // The list is tried from the left: there is no German, so English is taken. With sr:en the
        // search ends at Serbian although LANG asks for English.
        QTest::newRow("German, then English") << "de:en" << "" << "" << "de_DE.UTF-8" << "en";
        QTest::newRow("Serbian before English") << "sr:en" << "" << "" << "en_US.UTF-8" << "sr";
        QTest::newRow("LC_ALL over LANG") << "" << "en_US.UTF-8" << "" << "sr_RS@latin" << "en";
        QTest::newRow("LC_MESSAGES over LANG") << "" << "" << "sr_RS@latin" << "en_US.UTF-8" << "sr";
        // LC_ALL stands above LC_MESSAGES even when it says C, so the English below it is never
        // reached.
        QTest::newRow("LC_ALL=C over LC_MESSAGES") << "" << "C" << "en_US.UTF-8" << "" << "sr";
    }

    void languageFromEnvironment()
    {
        const char *names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        // Optional values keep "not set" apart from "set but empty", so that each variable is put
        // back exactly as it was.
        QList<std::optional<QByteArray>> saved;
        for (const char *name : names)
            saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // A guard, because a failing QTEST returns from the function at once, and the changed
        // locale would otherwise stay for the tests that follow.
        const auto restore = qScopeGuard([&] {
            for (int i = 0; i < 4; ++i)
                saved[i] ? qputenv(names[i], *saved[i]) : qunsetenv(names[i]);
        });
        QFETCH(QString, language);
        QFETCH(QString, all);
        QFETCH(QString, messages);
        QFETCH(QString, lang);
        // All four are set in every row, those without a value to an empty string, so nothing from
        // the machine's own locale gets through.
        qputenv("LANGUAGE", language.toLatin1());
        qputenv("LC_ALL", all.toLatin1());
        qputenv("LC_MESSAGES", messages.toLatin1());
        qputenv("LANG", lang.toLatin1());
        QTEST(Translation::FromEnvironment(), "chosen");
    }

    // Both programs say what is wrong, and how they are used, in the
    // language of the environment they are started in.
    void programsSpeakTheLanguage_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        const QString desktop = QStringLiteral(BRELVANA_EXE), relay = QStringLiteral(BRELVANA_RELAY_EXE);
        const QStringList badPort{"--port", "x"};
        // The program's name stands in the text twice and one arg() call fills both places, so the
        // same pattern serves brelvana and brelvana-relay.
        const QString english = QStringLiteral("%1: port “x” is not a number from 0 to 65535.\nAll options: %1 --help\n");
        const QString serbian = QStringLiteral("%1: port „x“ nije broj od 0 do 65535.\nSve opcije: %1 --help\n");
        QTest::newRow("desktop, English") << desktop << QStringList{"LANG=en_US.UTF-8"} << badPort
                                          << english.arg("brelvana");
        QTest::newRow("desktop, Serbian") << desktop << QStringList{"LANG=sr_RS.UTF-8@latin"} << badPort
                                          << serbian.arg("brelvana");
        QTest::newRow("desktop, no locale") << desktop << QStringList{} << badPort << serbian.arg("brelvana");
        QTest::newRow("relay, English") << relay << QStringList{"LC_ALL=en_US.UTF-8"} << badPort
                                        << english.arg("brelvana-relay");
        QTest::newRow("relay, German then English") << relay << QStringList{"LANG=de_DE.UTF-8", "LANGUAGE=de:en"}
                                                    << badPort << english.arg("brelvana-relay");
        QTest::newRow("relay, C") << relay << QStringList{"LANG=C", "LANGUAGE=en"} << badPort
                                  << serbian.arg("brelvana-relay");
        // The help rows give only the beginning of the text. The test compares with startsWith, so
        // the list of options that follows may change freely.
        QTest::newRow("help, English") << desktop << QStringList{"LANG=en_US.UTF-8"} << QStringList{"--help"}
                                       << "Usage: brelvana [options]\nBrelvana: chat for a local network (server and "
                                          "client).\n";
        QTest::newRow("help, Serbian") << relay << QStringList{"LANG=sr_RS@latin"} << QStringList{"--help"}
                                       << "Upotreba: brelvana-relay [opcije]\nBrelvana: server za chat na lokalnoj "
                                          "mreži, bez prozora; dnevnik ide na standardni izlaz.\n";
    }

    void programsSpeakTheLanguage()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        QProcess run;
        run.setProcessEnvironment(Localized(environment));
        // Errors and help need not come on the same stream. Merged, a single read gets either of
        // them.
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(program, arguments);
        QVERIFY(run.waitForFinished(20000));
        const QString output = QString::fromUtf8(run.readAll());
        // On a mismatch the whole output is printed, as a plain QVERIFY would not show which
        // language came out.
        QVERIFY2(output.startsWith(said), qPrintable(output));
    }

    // Under any language the relay sends its peers the same words; its
    // own log lines follow the language, the wire's do not.
    void relayWordsStayInEveryLanguage_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("address");
        QTest::newRow("English") << QStringList{"LANG=en_US.UTF-8"} << "Address: ";
        QTest::newRow("Serbian") << QStringList{"LANG=sr_RS@latin"} << "Adresa: ";
    }

    void relayWordsStayInEveryLanguage()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, address);
        QProcess relay;
        relay.setProcessEnvironment(Localized(environment));
        relay.start(QStringLiteral(BRELVANA_RELAY_EXE), {"--port", "0", "--no-announce"});
        QVERIFY(relay.waitForStarted(10000));
        // Ends the relay on every way out of the test, an early return from a failed check
        // included.
        const auto stop = qScopeGuard([&relay] {
            relay.terminate();
            relay.waitForFinished(10000);
        });
        quint16 port = 0;
        // Found through the kernel's tables and not through the log, whose word for the address is
        // one of the things that differ between the rows.
        QTRY_VERIFY_WITH_TIMEOUT((port = ListeningPort(relay.processId())) != 0, 10000);
        TestPeer a, b;
        QVERIFY(a.Connect(port));
        QTRY_VERIFY_WITH_TIMEOUT(a.Received.startsWith("konekcija: "), 10000);
        // "konekcija: " has 11 characters and the line ends in CR LF. From "konekcija: 7\r\n" the
        // CR is at 12, so mid(11, 1) gives the peer's number, 7.
        const QByteArray na = a.Received.mid(11, a.Received.indexOf('\r') - 11);
        QVERIFY(b.Connect(port));
        QTRY_VERIFY_WITH_TIMEOUT(b.Received.contains('\n'), 10000);
        const QByteArray nb = b.Received.mid(11, b.Received.indexOf('\r') - 11);
        // The first peer must have been told of the second before it sends anything. That fixes
        // the order of the lines in the exact comparison below.
        QTRY_VERIFY_WITH_TIMEOUT(a.Received.endsWith("konekcija: " + nb + "\r\n"), 10000);
        // Three lines in one go: a name, a private message to somebody who is not there, and an
        // ordinary line. The error for the second goes back to the sender, and the last reaches
        // both peers.
        a.Send("/ime Ana\r\n/msg Niko x\r\nbok\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(b.Received.endsWith(na + ": bok\r\n"), 10000);
        // The complete stream the first peer got, byte for byte. With numbers 1 and 2 it runs: its
        // own connection, those present, the second connection, "ime: 1 Ana", the error about
        // Niko, then "1: bok". It is the same text in both rows.
        QCOMPARE(a.Received, "konekcija: " + na + "\r\nprisutni: " + na + "\r\nkonekcija: " + nb + "\r\nime: " + na
                                 + " Ana\r\n" + QByteArray("greška: niko od prisutnih se ne zove „Niko“\r\n") + na
                                 + ": bok\r\n");
        QString log;
        // Each read empties the process's buffer, so the pieces are added to log on every try.
        // Testing the newest piece alone could miss a line split over two reads.
        QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromUtf8(relay.readAllStandardOutput())).contains(na + " (Ana): bok"),
                                 10000);
        QVERIFY2(log.contains(QStringLiteral("konekcija: ") + na), qPrintable(log));
        // The word must begin a line, which means after a line break or at the very start of the
        // log. Elsewhere in a line it would prove nothing.
        QVERIFY2(log.contains(u'\n' + address) || log.startsWith(address), qPrintable(log));
    }

    // The passphrase file as the programs read it at start.
    void passphraseFile_data()
    {
        // In the rows that fail, the passphrase column is not looked at and error holds a piece of
        // the expected message. In the rows that succeed it is the other way round.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QByteArray>("passphrase");
        QTest::addColumn<QString>("error");
        // One line end is taken off, LF or CR LF, and nothing else: spaces at either side belong
        // to the passphrase.
        QTest::newRow("one line") << QByteArray("tajna reč\n") << true << QByteArray("tajna reč") << QString();
        QTest::newRow("no line end") << QByteArray("tajna") << true << QByteArray("tajna") << QString();
        QTest::newRow("CR LF") << QByteArray("tajna\r\n") << true << QByteArray("tajna") << QString();
        QTest::newRow("inner spaces kept") << QByteArray(" a b \n") << true << QByteArray(" a b ") << QString();
        QTest::newRow("empty") << QByteArray() << false << QByteArray() << QStringLiteral("je prazna");
        QTest::newRow("only a line end") << QByteArray("\n") << false << QByteArray() << QStringLiteral("je prazna");
        QTest::newRow("two lines") << QByteArray("a\nb\n") << false << QByteArray() << QStringLiteral("više od jednog reda");
        QTest::newRow("too long") << QByteArray(5000, 'x') << false << QByteArray() << QStringLiteral("preduga");
        // The content is the same as in the "empty" row. The test tells the two apart by the row's
        // name and writes no file for this one.
        QTest::newRow("missing") << QByteArray() << false << QByteArray() << QStringLiteral("ne može da se pročita");
    }

    void passphraseFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, read);
        QFETCH(QByteArray, passphrase);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lozinka"));
        if (QByteArray(QTest::currentDataTag()) != "missing") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        CommandLine options = CommandLine::Parse({QStringLiteral("brelvana"), QStringLiteral("--headless"),
                                                  QStringLiteral("--passphrase-file"), path});
        QVERIFY(!options.Exit);
        // What it says goes to standard error: caught in a file meanwhile.
        QTemporaryFile said;
        QVERIFY(said.open());
        // Keeps the real standard error under another descriptor while descriptor 2 points at the
        // temporary file. Nothing between here and the restoring can return early, so a failed
        // check cannot leave the stream redirected.
        const int saved = ::dup(2);
        ::dup2(said.handle(), 2);
        const bool ok = ReadPassphraseFile(options);
        // Text still in the stdio buffer would otherwise be written after the descriptor is put
        // back, and so be missing from the file.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        QCOMPARE(ok, read);
        // Writing through the duplicated descriptor moved the file position they share, so it is
        // set back to the start before reading.
        said.seek(0);
        const QString message = QString::fromLocal8Bit(said.readAll());
        if (read) {
            // The settings carry a digest and not the text, so the expected passphrase is put
            // through the same function before comparing.
            QCOMPARE(options.Settings.PassphraseDigest, PassphraseGate::Digest(passphrase));
            QVERIFY2(message.isEmpty(), qPrintable(message));
        } else {
            QVERIFY(options.Settings.PassphraseDigest.isEmpty());
            QVERIFY2(message.startsWith(QStringLiteral("brelvana: datoteka s lozinkom „%1“").arg(path)), qPrintable(message));
            QVERIFY2(message.contains(error), qPrintable(message));
        }
        // Whatever the file held must not be repeated in the message, as error output may be kept
        // in logs. Contents that trim to nothing are excepted, since every string contains the
        // empty one.
        QVERIFY(content.isEmpty() || content == "\n" || !message.contains(QString::fromUtf8(content.trimmed())));
    }

    void tlsOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("relay");
        // BRELVANA_TLS_PORT; null: not set.
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("tlsPort");
        QTest::addColumn<int>("webTlsPort");
        const QStringList none;
        // A null string means that the variable is not set, unlike "0", which is a value and turns
        // the port off.
        const QString unset;
        QTest::newRow("defaults") << none << false << unset << 0 << 992 << 8992;
        QTest::newRow("daemon's defaults") << none << true << unset << 0 << 992 << 8992;
        QTest::newRow("from the environment") << none << true << QStringLiteral("2992") << 0 << 2992 << 8992;
        QTest::newRow("off from the environment") << none << false << QStringLiteral("0") << 0 << 0 << 8992;
        // The environment says 2992 and the option 3000, and 3000 comes out: the variable replaces
        // the built-in default, not a choice on the command line.
        QTest::newRow("option wins") << QStringList{"--tls-port", "3000"} << true << QStringLiteral("2992") << 0 << 3000
                                     << 8992;
        QTest::newRow("off") << QStringList{"--tls-port", "0"} << false << unset << 0 << 0 << 8992;
        // From here on, rows with exit code 2 carry zeros for both ports. They are fillers, as
        // tlsOptions returns before it compares them.
        QTest::newRow("bad port") << QStringList{"--tls-port", "70000"} << false << unset << 2 << 0 << 0;
        QTest::newRow("bad port from the environment") << none << true << QStringLiteral("x") << 2 << 0 << 0;
        QTest::newRow("page port") << QStringList{"--web-tls-port=9443"} << true << unset << 0 << 992 << 9443;
        QTest::newRow("page port off") << QStringList{"--web-tls-port", "0"} << true << unset << 0 << 992 << 0;
        QTest::newRow("certificate and key") << QStringList{"--cert", "c.pem", "--key", "k.pem"} << true << unset << 0
                                             << 992 << 8992;
        // Certificate and key are accepted as a pair or not at all, and an empty value counts as
        // missing.
        QTest::newRow("certificate without key") << QStringList{"--cert", "c.pem"} << true << unset << 2 << 0 << 0;
        QTest::newRow("key without certificate") << QStringList{"--key", "k.pem"} << false << unset << 2 << 0 << 0;
        QTest::newRow("empty key") << QStringList{"--cert", "c.pem", "--key="} << true << unset << 2 << 0 << 0;
        QTest::newRow("require TLS") << QStringList{"--require-tls"} << true << unset << 0 << 992 << 8992;
        // A port of 0 contradicts the demand for TLS, whether it comes from the option or, as in
        // the next row, from the environment.
        QTest::newRow("require TLS that is off") << QStringList{"--require-tls", "--tls-port", "0"} << true << unset << 2
                                                 << 0 << 0;
        QTest::newRow("require TLS off from the environment") << QStringList{"--require-tls"} << false
                                                              << QStringLiteral("0") << 2 << 0 << 0;
        QTest::newRow("fingerprint") << QStringList{"--fingerprint"} << true << unset << 0 << 992 << 8992;
        // The desktop program refuses the option that the relay accepts in the row before, which
        // is why the table has a column for the program.
        QTest::newRow("fingerprint is the daemon's") << QStringList{"--fingerprint"} << false << unset << 2 << 0 << 0;
    }

    void tlsOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, relay);
        QFETCH(QString, environment);
        // qgetenv gives an empty array both for an empty variable and for one that is not set, so
        // wasSet is kept beside it.
        const QByteArray saved = qgetenv("BRELVANA_TLS_PORT");
        const bool wasSet = qEnvironmentVariableIsSet("BRELVANA_TLS_PORT");
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("BRELVANA_TLS_PORT", saved);
            else
                qunsetenv("BRELVANA_TLS_PORT");
        });
        if (environment.isNull())
            qunsetenv("BRELVANA_TLS_PORT");
        else
            qputenv("BRELVANA_TLS_PORT", environment.toUtf8());
        qunsetenv("BRELVANA_WEB_TLS_PORT");
        // The suite's BRELVANA_WEB_PORT=0 would turn the encrypted page off too.
        qunsetenv("BRELVANA_WEB_PORT");
        // The suite runs with both of these at 0, so that value is written back directly instead
        // of being saved first. Without it later tests would serve pages on the default ports.
        const auto restoreWeb = qScopeGuard([] {
            qputenv("BRELVANA_WEB_TLS_PORT", "0");
            qputenv("BRELVANA_WEB_PORT", "0");
        });
        arguments.prepend(relay ? QStringLiteral("brelvana-relay") : QStringLiteral("brelvana"));
        const CommandLine options
            = CommandLine::Parse(arguments, relay ? CommandLine::Program::Relay : CommandLine::Program::Desktop);
        QTEST(options.ExitCode, "exitCode");
        // This table has no help or version row, so here the program ends exactly when there is an
        // error.
        QCOMPARE(options.Exit, options.ExitCode != 0);
        if (options.Exit) {
            QVERIFY(options.Output.startsWith(arguments.constFirst() + QStringLiteral(": ")));
            return;
        }
        const TlsOptions &tls = options.Settings.Tls;
        QTEST(int(tls.Port), "tlsPort");
        QTEST(int(tls.WebPort), "webTlsPort");
        QCOMPARE(tls.Require, arguments.contains(QStringLiteral("--require-tls")));
        QCOMPARE(options.Fingerprint, arguments.contains(QStringLiteral("--fingerprint")));
        const qsizetype cert = arguments.indexOf(QStringLiteral("--cert"));
        // The value is the argument after the option, which holds because the rows that get this
        // far write the certificate and key as separate words.
        QCOMPARE(tls.CertPath, cert < 0 ? QString() : arguments.at(cert + 1));
        const qsizetype key = arguments.indexOf(QStringLiteral("--key"));
        QCOMPARE(tls.KeyPath, key < 0 ? QString() : arguments.at(key + 1));
    }

    void init()
    {
        // In place before any form is made, so an error during the making of the chooser is
        // collected rather than shown in a box that would block the run.
        errors = std::make_unique<ErrorCatcher>();
        settings.emplace();
        // Checked before the chooser is made: a form left over here would also upset the counts in
        // the tests.
        QVERIFY(LiveForms().isEmpty());
        // The server takes any free port; tests read it back.
        Application->CreateForm(BrelvanaForma, OnAnyPort());
        // The first form created becomes the main form, whose closing ends Application->Run().
        // closingTheChooserEndsRun depends on this.
        QCOMPARE(Application->MainForm(), BrelvanaForma);
        BrelvanaForma->Show();
    }

    // Frees every form first and judges last, so a test that left a window behind fails without
    // harming the next one. After the deletion the pointers in left are stale, and only their
    // number may be used.
    void cleanup()
    {
        QList<TForm *> left = LiveForms();
        // BrelvanaForma may be null here, after closingTheChooserEndsRun. Nothing is removed from
        // the list then.
        left.removeOne(BrelvanaForma);
        qDeleteAll(LiveForms());
        BrelvanaForma = nullptr;
        errors.reset();
        QVERIFY2(left.isEmpty(), "a role window outlived its showing");
    }

    void startShowsOnlyTheChooser()
    {
        QCOMPARE(VisibleForms(), QList<TForm *>{BrelvanaForma});
        QCOMPARE(BrelvanaForma->Caption(), QStringLiteral("Brelvana"));
        QCOMPARE(BrelvanaForma->ButtonServer->Caption(), QStringLiteral("Server"));
        QCOMPARE(BrelvanaForma->ButtonClient->Caption(), QStringLiteral("Client"));
        QVERIFY(BrelvanaForma->ButtonServer->isVisible());
        QVERIFY(BrelvanaForma->ButtonClient->isVisible());
        // The server's socket comes with its window, so there is none while only the chooser has
        // been made.
        QCOMPARE(ServerSockets(), 0);
    }

    // The server window listens as soon as it is shown; closing it brings
    // the chooser back and frees the port, so "Server" works again at once
    // on the same port.
    void serverWindowComesAndGoes()
    {
        // Lives outside the loop, because the second round must listen on the very port that the
        // first one was given.
        quint16 port = 0;
        for (int round = 0; round < 2; ++round) {
            // Outlives the server window, so that its disconnection can be seen after the window
            // has closed.
            TestPeer peer;
            QPointer<TServerF> server;
            bool chooserHidden = false;
            const QString shown = ClickAndDrive(BrelvanaForma->ButtonServer, [&](TForm *form) {
                server = qobject_cast<TServerF *>(form);
                chooserHidden = !BrelvanaForma->isVisible();
                QVERIFY(server);
                QVERIFY(server->isVisible());
                QVERIFY(server->ServerDsk->Active());
                port = server->ServerDsk->Socket->LocalPort();
                QVERIFY(port != 0);
                QVERIFY(peer.Connect(port));
                QTRY_VERIFY(!peer.Received.isEmpty());
                QTRY_VERIFY(!server->LogTekst->toPlainText().isEmpty());
            });
            QCOMPARE(shown, QStringLiteral("TServerF"));
            // The checks in the lambda return from the lambda alone. Without this stop the test
            // would go on with a port of 0 or an empty server pointer.
            if (QTest::currentTestFailed())
                return;
            QVERIFY(chooserHidden);
            QVERIFY(BrelvanaForma->isVisible());
            // The form is deleted by the time the click returns, not merely hidden. Its socket
            // goes with it, as the next check shows.
            QVERIFY(server.isNull());
            QCOMPARE(ServerSockets(), 0);
            QTRY_VERIFY(peer.Disconnected);
            // Asked after the peer has seen its connection end, when both the listening socket and
            // the connection are gone.
            QVERIFY(Bindable(port));
            QCOMPARE(errors->Messages, QStringList());
            // The first round ran on any free port. From now on the setting names that port, so
            // the second round fails unless it was really given back.
            BrelvanaForma->Settings.Port = port;
        }
    }

    // A client window connects on its button; closing it closes the
    // connection and brings the chooser back. An error inside it is shown
    // and the window stays.
    void clientWindowComesAndGoes()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // The client window takes its port from the chooser's settings, and with them leads to
        // this test's own listener.
        BrelvanaForma->Settings.Port = listener.serverPort();
        // The window is given the TLS port too, but never tries it: the
        // server at the address has not said it offers TLS there.
        QTcpServer tlsListener;
        QVERIFY(tlsListener.listen(QHostAddress::LocalHost, 0));
        int tlsTried = 0;
        // Any connection here is counted and dropped. The counter is read after the plain
        // connection has been reported, when an attempt at TLS before it would have been made
        // already.
        connect(&tlsListener, &QTcpServer::newConnection, &tlsListener, [&] {
            while (QTcpSocket *s = tlsListener.nextPendingConnection()) {
                ++tlsTried;
                s->close();
            }
        });
        BrelvanaForma->Settings.Tls.Port = tlsListener.serverPort();
        // Sets the port back while the chooser still exists: the guard runs at the end of this
        // function, before cleanup deletes the form.
        const auto noTls = qScopeGuard([] { BrelvanaForma->Settings.Tls.Port = 0; });
        QPointer<QTcpSocket> accepted;
        QPointer<TClientF> client;
        bool chooserHidden = false;
        const QString shown = ClickAndDrive(BrelvanaForma->ButtonClient, [&](TForm *form) {
            client = qobject_cast<TClientF *>(form);
            chooserHidden = !BrelvanaForma->isVisible();
            QVERIFY(client);
            QCOMPARE(client->Edit1->Text(), QStringLiteral("127.0.0.1"));
            QTest::mouseClick(client->KonekcijaButton, Qt::LeftButton);
            QTRY_VERIFY(listener.hasPendingConnections());
            // The accepted socket is owned by the listener, which is destroyed at the end of the
            // test. The guarded pointer is enough to watch it.
            accepted = listener.nextPendingConnection();
            accepted->write("1: zdravo");
            // Both lines are compared together, so their order counts as well: the note about the
            // unencrypted connection first, then the text from the server. That text is sent
            // without a line end and still has to appear.
            QTRY_COMPARE(MemoLines(client->LogTekst),
                         (QStringList{QStringLiteral("Povezano sa 127.0.0.1:%1 (nešifrovano).").arg(listener.serverPort()),
                                      QStringLiteral("1: zdravo")}));
            QCOMPARE(tlsTried, 0);
            QVERIFY(client->isVisible());
        });
        QCOMPARE(shown, QStringLiteral("TClientF"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(chooserHidden);
        QVERIFY(BrelvanaForma->isVisible());
        QVERIFY(client.isNull());
        QVERIFY(accepted);
        // Seen from the server's side: closing the window closed the connection, and was not just
        // a matter of hiding it.
        QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(errors->Messages, QStringList());
    }

    void portTakenLeavesTheChooser()
    {
        QTcpServer holder;
        // Held on all interfaces, so the server window meets it whichever address it binds.
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        BrelvanaForma->Settings.Port = holder.serverPort();
        const QString shown = ClickAndDrive(BrelvanaForma->ButtonServer, [](TForm *) {});
        // An empty name means that the timer found no modal form: the failure came before the
        // window was shown.
        QCOMPARE(shown, QString());
        QCOMPARE(errors->Messages.size(), 1);
        const QString message = errors->Messages.first();
        QVERIFY2(message.contains(QString::number(holder.serverPort())) && message.contains(u"zauzet"),
                 qPrintable(message));
        QCOMPARE(VisibleForms(), QList<TForm *>{BrelvanaForma});
        // The chooser alone is left. The server form whose start failed has been deleted together
        // with its socket, so nothing stands in the way of another try.
        QCOMPARE(LiveForms().size(), 1);
        QCOMPARE(ServerSockets(), 0);

        // Once the port is free again the same button opens the window.
        holder.close();
        QCOMPARE(ClickAndDrive(BrelvanaForma->ButtonServer, [](TForm *) {}), QStringLiteral("TServerF"));
        QVERIFY(BrelvanaForma->isVisible());
    }

    // Closing the chooser ends the message loop even while a role window
    // is shown (how SIGTERM ends the program), and every window goes.
    void closingTheChooserEndsRun_data()
    {
        QTest::addColumn<bool>("withServer");
        QTest::newRow("chooser alone") << false;
        QTest::newRow("server window open") << true;
    }

    void closingTheChooserEndsRun()
    {
        QFETCH(bool, withServer);
        quint16 port = 0;
        // Queued so that it runs inside the loop of Application->Run() below. Called directly, it
        // would close the chooser before that loop had begun.
        QTimer::singleShot(0, this, [&] {
            if (!withServer) {
                BrelvanaForma->Close();
                return;
            }
            // Here three loops are nested: the application's, the server window's modal one, and
            // within that the closing of the chooser. Both have to end for Run() to return.
            ClickAndDrive(BrelvanaForma->ButtonServer, [&](TForm *form) {
                port = static_cast<TServerF *>(form)->ServerDsk->Socket->LocalPort();
                BrelvanaForma->Close();
            });
        });
        Application->Run();
        // The form has been deleted with the rest, as the check for live forms confirms. Cleared,
        // the global does not hand cleanup a stale pointer.
        BrelvanaForma = nullptr;
        // Shows that the row went the way it was meant to: the port is read only when the server
        // window did come up.
        QCOMPARE(port != 0, withServer);
        QVERIFY(LiveForms().isEmpty());
        if (withServer)
            QVERIFY(Bindable(port));
    }

    void escapingExceptionIsShown_data()
    {
        // The kind picks what the button's handler throws: the toolkit's own Exception, a standard
        // exception, or a plain int, which has no text and so gives an empty message.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("Exception") << 0 << QStringLiteral("Nešto nije uspelo: čćđšž");
        QTest::newRow("std::exception") << 1 << QStringLiteral("runtime");
        QTest::newRow("anything else") << 2 << QString();
    }

    void escapingExceptionIsShown()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        // A plain widget and not a TForm, so it does not count among the live forms that cleanup
        // looks for.
        QWidget host;
        TButton failing(&host);
        TButton other(&host);
        failing.OnClick = [kind](TObject *) {
            if (kind == 0)
                throw Exception(QStringLiteral("Nešto nije uspelo: čćđšž"));
            if (kind == 1)
                throw std::runtime_error("runtime");
            throw 7;
        };
        int otherClicks = 0;
        other.OnClick = [&](TObject *) { ++otherClicks; };
        host.show();

        // The handler throws in the middle of event delivery. The click must return normally all
        // the same, with the text passed on to the catcher.
        QTest::mouseClick(&failing, Qt::LeftButton);
        QCOMPARE(errors->Messages.size(), 1);
        QCOMPARE(errors->Messages.first(), message);

        // The loop goes on: a later event and another click still run.
        bool timerRan = false;
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        // A timer shows that the event loop still turns, and the click after it that buttons still
        // deliver. One without the other would leave half of the claim open.
        QTRY_VERIFY(timerRan);
        QTest::mouseClick(&other, Qt::LeftButton);
        QCOMPARE(otherClicks, 1);
        QVERIFY(BrelvanaForma->isVisible());
    }

    // The standard error display is a box that Escape closes.
    void escapeClosesErrorBox()
    {
        // Takes the collector away, so that ShowException puts up its real box. cleanup resets
        // errors again, which does no harm when it is already empty.
        errors.reset();
        bool closed = false;
        QString text;
        // Repeats every 10 ms, because the box comes up at some point inside ShowException. Ticks
        // that find no message box do nothing.
        QTimer escape;
        connect(&escape, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the key is sent, so that no further tick can meet the same box.
            escape.stop();
            text = box->text();
            QTest::keyClick(box, Qt::Key_Escape);
            closed = !box->isVisible();
            // Should Escape not have closed it, the test must still end.
            if (!closed)
                box->done(0);
        });
        escape.start(10);
        // Returns only when the box has been closed, so text and closed are set by the time they
        // are checked.
        Application->ShowException(Exception(QStringLiteral("greška")));
        QCOMPARE(text, QStringLiteral("greška"));
        QVERIFY(closed);
    }

    // Enter, as Space, presses the chooser's focused button.
    void keysPressChooserButtons_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // Enter on the number pad arrives with the keypad modifier, so it is sent that way instead
        // of as a bare key.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    void keysPressChooserButtons()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // Focus takes effect only in the active window. Without the wait the key could be sent
        // before the button has it.
        BrelvanaForma->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(BrelvanaForma));
        BrelvanaForma->ButtonClient->setFocus();
        QPointer<TClientF> client;
        const QString shown = PressAndDrive(
            [&] { QTest::keyClick(BrelvanaForma->ButtonClient, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); },
            [&](TForm *form) { client = qobject_cast<TClientF *>(form); });
        QCOMPARE(shown, QStringLiteral("TClientF"));
        QTRY_VERIFY(BrelvanaForma->isVisible());
        QVERIFY(errors->Messages.isEmpty());
    }

    // Client sizes, and design fonts that exist here and show the Serbian
    // letters; the client's label must end before its edit begins.
    void windowSettings_data()
    {
        // The number picks the form: 0 is the chooser that init made, 1 and 2 are role windows
        // created for the test.
        QTest::addColumn<int>("which");
        QTest::addColumn<QSize>("clientSize");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QString>("designFamily");
        QTest::newRow("chooser") << 0 << QSize(339, 156) << QPoint(0, 0) << QStringLiteral("Tahoma");
        // Designed at top -4: kept on the screen, title bar and all.
        QTest::newRow("server") << 1 << QSize(305, 187) << QPoint(498, 0)
                                << QStringLiteral("Microsoft Sans Serif");
        QTest::newRow("client") << 2 << QSize(488, 263) << QPoint(23, 101)
                                << QStringLiteral("Microsoft Sans Serif");
    }

    void windowSettings()
    {
        QFETCH(int, which);
        QFETCH(QSize, clientSize);
        QFETCH(QPoint, position);
        QFETCH(QString, designFamily);
        TServerF *server = nullptr;
        TClientF *client = nullptr;
        TForm *form = BrelvanaForma;
        if (which == 1)
            Application->CreateForm(server, OnAnyPort()), form = server;
        if (which == 2)
            Application->CreateForm(client), form = client;
        // Owns a role window but not the chooser, which cleanup deletes. The window is thus gone
        // even after a failed check, so cleanup does not report it as left over.
        const std::unique_ptr<TForm> release(form == BrelvanaForma ? nullptr : form);

        QCOMPARE(form->size(), clientSize);
        QCOMPARE(form->pos(), position);
        const QFontInfo info(form->font());
        // The design font itself may not be installed. What counts is that the form got the
        // replacement InstalledFamilyFor names, and not whatever else Qt would pick.
        QCOMPARE(info.family(), InstalledFamilyFor(designFamily));
        QCOMPARE(info.pixelSize(), 11);
        const QFontMetrics metrics(form->font());
        // Asks for each letter by its code point. A font without one would still draw the text,
        // borrowing that letter from another font.
        for (const char32_t letter : std::u32string_view(U"čćđšžČĆĐŠŽ"))
            QVERIFY2(metrics.inFontUcs4(letter), qPrintable(info.family()));

        if (client) {
            const QRect label = client->Label1->geometry();
            QCOMPARE(label.topLeft(), QPoint(16, 14));
            // right() is the label's last pixel column, so it must be strictly less than the first
            // column of the edit.
            QVERIFY2(label.right() < client->Edit1->geometry().left(),
                     qPrintable(QStringLiteral("label ends at %1").arg(label.right())));
        }
    }

    // The real executable ends with exit code 0 when its chooser (or the
    // client window the desktop entry's action opens) is closed; SIGTERM and
    // Ctrl+C close it.
    void executableClosesCleanly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signal");
        // The rows with no arguments open the chooser. The test itself adds port 0 to each.
        QTest::newRow("SIGTERM") << QStringList{} << int(SIGTERM);
        QTest::newRow("SIGINT") << QStringList{} << int(SIGINT);
        QTest::newRow("client window, SIGTERM") << QStringList{QStringLiteral("--client")} << int(SIGTERM);
    }

    void executableClosesCleanly()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signal);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(BRELVANA_EXE), arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(program.waitForStarted(10000));
        // Until the program has its own handler, the signal's default action would kill it, and
        // the exit would count as a crash. Waiting for the process to start is not enough for
        // that.
        QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), signal), 10000);

        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(10000));
        // Looked at before the code: after an end by signal the exit code says nothing.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // With --log, the server window's log reaches the file too, each line
    // with its time.
    void serverWindowLogFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.log"));
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        // Announcing is off and the port is the kernel's choice, so the test can run beside a real
        // server.
        program.start(QStringLiteral(BRELVANA_EXE),
                      {QStringLiteral("--server"), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--no-announce"), QStringLiteral("--log"), path});
        QVERIFY(program.waitForStarted(10000));
        quint16 port = 0;
        // The port comes from the kernel's tables, so the test does not depend on the log that it
        // is about to examine.
        QTRY_VERIFY_WITH_TIMEOUT((port = ListeningPort(program.processId())) != 0, 10000);
        TestPeer peer;
        QVERIFY(peer.Connect(port));
        peer.Send("zdravo\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(peer.Received.contains(": zdravo\r\n"), 10000);

        // Opens the file anew for each look, since the program is still adding to it. A file that
        // does not exist yet reads as empty, and the polling goes on.
        const auto logged = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged().contains(QStringLiteral(": zdravo\n")), 10000);
        // Waited for on its own, because the order in which the two lines reach the file is not
        // assumed.
        QTRY_VERIFY_WITH_TIMEOUT(logged().contains(QStringLiteral(" Adresa: ")), 10000);
        // A local time with its offset from UTC, one space, then one of the three kinds of line,
        // as in "2024-05-01T12:00:00+02:00 1: zdravo". The anchors at both ends leave no room for
        // anything more.
        const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d "
                           "(konekcija: \\d+|\\d+: zdravo|Adresa: \\S+ port:\\d+)$"));
        // The relay's lines, and where it can be reached, as the headless
        // relay logs them.
        const QStringList lines = logged().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(QStringLiteral(" Adresa: ")).size(), 1);
        // One line each for the connection, the message and the address. A line logged twice, or
        // one of another kind, breaks the count.
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
        // By default SIGHUP would end the program. This shows that it has a handler of its own
        // when it writes a log file.
        QVERIFY(Catches(program.processId(), SIGHUP));

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
    }

    // Under a Wayland session (QT_QPA_PLATFORM=wayland, Debian's qt6-wayland
    // plugin), against weston's headless compositor: the windows come up,
    // the server window relays, and SIGTERM ends either cleanly.
    void waylandSession_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("server window") << QStringList{QStringLiteral("--server"), QStringLiteral("--no-announce")};
        QTest::newRow("client window") << QStringList{QStringLiteral("--client")};
    }

    void waylandSession()
    {
        QFETCH(QStringList, arguments);
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        // A missing compositor or plugin skips the test rather than failing it, since neither is
        // part of the program.
        if (weston.isEmpty())
            QSKIP("weston is not installed (Debian package weston)");
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                           + QStringLiteral("/platforms/libqwayland-generic.so")))
            QSKIP("Qt's Wayland plugin is not installed (Debian package qt6-wayland)");
        QTemporaryDir runtime;
        // Wayland's runtime directory has to belong to the user with access for nobody else, so
        // the rights are set explicitly.
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY neither weston nor the program can turn to an X server that happens to
        // be running.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess compositor;
        compositor.setProcessEnvironment(environment);
        compositor.setProcessChannelMode(QProcess::MergedChannels);
        // The name is relative to XDG_RUNTIME_DIR, so the socket appears in the temporary
        // directory and cannot meet that of a real session. No configuration of the user's is
        // read.
        compositor.start(weston, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=wayland-test"),
                                  QStringLiteral("--idle-time=0"), QStringLiteral("--no-config")});
        const auto stop = qScopeGuard([&compositor] {
            compositor.terminate();
            if (!compositor.waitForFinished(10000))
                compositor.kill();
        });
        const QString socket = runtime.filePath(QStringLiteral("wayland-test"));
        // Also ends when weston has quit, so a compositor that cannot start does not cost the full
        // 20 seconds.
        const bool settled = QTest::qWaitFor(
            [&] { return QFile::exists(socket) || compositor.state() == QProcess::NotRunning; }, 20000);
        if (!settled || !QFile::exists(socket))
            QSKIP(qPrintable(QStringLiteral("weston's headless compositor did not start: ")
                             + QString::fromLocal8Bit(compositor.readAll().right(500))));

        // Set after weston was started: its process already has its own copy of the environment,
        // and these two are for the client side alone.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
        // Under AddressSanitizer: libwayland-client and Qt's Wayland plugin
        // leave a few hundred bytes at exit that are not ours to free; the
        // offscreen tests check the program's own leaks.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // Appended to options already there, which stay in force: "a=1" becomes
        // "a=1:detect_leaks=0".
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(BRELVANA_EXE), arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(program.waitForStarted(10000));
        // Also ends when the program has quit, so the next check can print its errors at once
        // instead of after the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), SIGTERM) || program.state() == QProcess::NotRunning,
                                 20000);
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
        // The client window has no port to look for, so for it coming up and ending cleanly is the
        // whole test.
        if (arguments.contains(QStringLiteral("--server"))) {
            quint16 port = 0;
            QTRY_VERIFY_WITH_TIMEOUT((port = ListeningPort(program.processId())) != 0, 20000);
            TestPeer peer;
            QVERIFY(peer.Connect(port));
            peer.Send("zdravo\r\n");
            QTRY_VERIFY_WITH_TIMEOUT(peer.Received.contains(": zdravo\r\n"), 10000);
        }

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray said = program.readAllStandardError();
        // Qt names a platform plugin it could not load before it falls back.
        QVERIFY2(!said.contains("qt.qpa.plugin") && !said.contains("Could not"), said.constData());
    }

    // The page's and the TLS ports as numbers, "any" or off, how each was
    // chosen, and the addresses every port listens on.
    void portOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("webPortVariable");
        QTest::addColumn<int>("exitCode");
        // In the order page, TLS, encrypted page, as are the letters in the next column.
        QTest::addColumn<QList<int>>("ports");
        // How the page's, the TLS and the encrypted page's ports were
        // chosen: Default, Given, Any.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("addresses");
        const QString unset;
        const QStringList none;
        QTest::newRow("defaults") << none << unset << 0 << QList<int>{8023, 992, 8992} << "DDD" << none;
        // "any" leaves the number at 0, just as "off" does. The letter A is what tells a port of
        // the kernel's choice from one that is not served.
        QTest::newRow("any") << QStringList{"--web-port", "any", "--tls-port", "any", "--web-tls-port=any"} << unset << 0
                             << QList<int>{0, 0, 0} << "AAA" << none;
        QTest::newRow("any from the environment") << none << "any" << 0 << QList<int>{0, 992, 8992} << "ADD" << none;
        // The word is taken in lower case only. Anything else that is not a number is a wrong
        // option.
        QTest::newRow("any misspelled") << QStringList{"--tls-port", "ANY"} << unset << 2 << QList<int>{} << "" << none;
        QTest::newRow("named ports") << QStringList{"--web-port", "8080", "--tls-port", "2992"} << unset << 0
                                     << QList<int>{8080, 2992, 8992} << "GGD" << none;
        // Turning off the page takes the encrypted page with it, though that one still counts as
        // Default: nobody named it. In the row that names 9443 it stays on.
        QTest::newRow("no page: neither page") << QStringList{"--web-port", "0"} << unset << 0
                                               << QList<int>{0, 992, 0} << "GDD" << none;
        QTest::newRow("no page from the environment") << none << "0" << 0 << QList<int>{0, 992, 0} << "GDD" << none;
        QTest::newRow("no page, the encrypted one named") << QStringList{"--web-port", "0", "--web-tls-port", "9443"}
                                                          << unset << 0 << QList<int>{0, 992, 9443} << "GDG" << none;
        // Encrypted chat only: without its port there would be plain chat.
        QTest::newRow("require TLS: its port must be had") << QStringList{"--require-tls"} << unset << 0
                                                           << QList<int>{8023, 992, 8992} << "DGD" << none;
        QTest::newRow("listen") << QStringList{"--listen", "127.0.0.1"} << unset << 0 << QList<int>{8023, 992, 8992}
                                << "DDD" << QStringList{"127.0.0.1"};
        // Each address is kept once, in the order of its first mention, and both ways of writing
        // the option may be mixed.
        QTest::newRow("listen again") << QStringList{"--listen", "192.168.1.7", "--listen=::1", "--listen", "192.168.1.7"}
                                      << unset << 0 << QList<int>{8023, 992, 8992} << "DDD"
                                      << QStringList{"192.168.1.7", "::1"};
        QTest::newRow("listen on a name") << QStringList{"--listen", "localhost"} << unset << 2 << QList<int>{} << ""
                                          << none;
        QTest::newRow("listen on no address") << QStringList{"--listen", "127.0.0.256"} << unset << 2 << QList<int>{}
                                              << "" << none;
        QTest::newRow("listen with no value") << QStringList{"--listen"} << unset << 2 << QList<int>{} << "" << none;
    }

    void portOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, webPortVariable);
        QFETCH(QList<int>, ports);
        QFETCH(QString, chosen);
        QFETCH(QStringList, addresses);
        // Declared before the variables are removed, so the suite's zeros come back whichever way
        // the test ends.
        const auto restore = qScopeGuard([] {
            for (const char *name : {"BRELVANA_WEB_PORT", "BRELVANA_TLS_PORT", "BRELVANA_WEB_TLS_PORT"})
                qputenv(name, "0");
        });
        for (const char *name : {"BRELVANA_WEB_PORT", "BRELVANA_TLS_PORT", "BRELVANA_WEB_TLS_PORT"})
            qunsetenv(name);
        // A null string leaves the variable unset. The row with "0" sets it, and that turns the
        // pages off.
        if (!webPortVariable.isNull())
            qputenv("BRELVANA_WEB_PORT", webPortVariable.toUtf8());
        const CommandLine options
            = CommandLine::Parse(QStringList{QStringLiteral("brelvana-relay")} + arguments, CommandLine::Program::Relay);
        QTEST(options.ExitCode, "exitCode");
        if (options.Exit) {
            QVERIFY2(options.Output.startsWith(QStringLiteral("brelvana-relay: ")), qPrintable(options.Output));
            return;
        }
        const RelaySettings &settings = options.Settings;
        // The extra parentheses keep the commas inside the braces from being taken for commas
        // between the macro's arguments.
        QCOMPARE((QList<int>{settings.WebPort, settings.Tls.Port, settings.Tls.WebPort}), ports);
        const auto letter = [](RelaySettings::PortChoice choice) {
            return choice == RelaySettings::PortChoice::Default ? QChar(u'D')
                   : choice == RelaySettings::PortChoice::Given ? QChar(u'G')
                                                                : QChar(u'A');
        };
        QCOMPARE(QString(letter(settings.WebPortChoice)) + letter(settings.TlsPortChoice)
                     + letter(settings.WebTlsPortChoice),
                 chosen);
        QStringList listened;
        for (const QHostAddress &address : settings.Addresses)
            listened.append(address.toString());
        QCOMPARE(listened, addresses);
    }

    // The knobs with no option come in the relay's limits, read where the
    // options are; a value out of range leaves the default.
    void tuningFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        // Stall limit, passphrase wait, and the four keep-alive values.
        QTest::addColumn<QList<int>>("tuned");
        // The defaults are read from a fresh object and not written out, so the table stays right
        // when one of them is changed.
        const RelayLimits d;
        const QList<int> defaults{d.StallLimitMs, d.PassphraseWaitMs, d.Probes.IdleS, d.Probes.IntervalS,
                                  d.Probes.Count, d.Probes.UnackedS};
        // Each starts as a copy of the defaults with only its own places changed. A row thereby
        // also proves that its variable touches nothing else.
        QList<int> stall = defaults, wait = defaults, probes = defaults;
        stall[0] = 1500;
        wait[1] = 200;
        probes[2] = 1, probes[3] = 2, probes[4] = 3, probes[5] = 4;
        QTest::newRow("stall limit") << QByteArray("BRELVANA_STALL_LIMIT_MS") << QByteArray("1500") << stall;
        QTest::newRow("stall limit of none") << QByteArray("BRELVANA_STALL_LIMIT_MS") << QByteArray("0") << defaults;
        QTest::newRow("passphrase wait") << QByteArray("BRELVANA_PASSPHRASE_WAIT_MS") << QByteArray("200") << wait;
        // The space after the first comma is accepted. The four numbers fill the idle time, the
        // interval, the count and the limit for unacknowledged data, in that order.
        QTest::newRow("keep-alive") << QByteArray("BRELVANA_KEEPALIVE") << QByteArray("1, 2,3,4") << probes;
        QTest::newRow("keep-alive of three") << QByteArray("BRELVANA_KEEPALIVE") << QByteArray("1,2,3") << defaults;
        // A day has 86400 seconds. One number past it drops the whole set, the three good ones
        // included, just as a set of three is dropped.
        QTest::newRow("keep-alive past a day") << QByteArray("BRELVANA_KEEPALIVE") << QByteArray("1,2,3,86401")
                                               << defaults;
    }

    void tuningFromEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QList<int>, tuned);
        qputenv(variable.constData(), value);
        const auto restore = qScopeGuard([&variable] { qunsetenv(variable.constData()); });
        // Both programs are tried, because either can run the relay.
        for (const CommandLine::Program program : {CommandLine::Program::Relay, CommandLine::Program::Desktop}) {
            const CommandLine options = CommandLine::Parse({QStringLiteral("brelvana")}, program);
            const RelayLimits &l = options.Settings.Limits;
            QCOMPARE((QList<int>{l.StallLimitMs, l.PassphraseWaitMs, l.Probes.IdleS, l.Probes.IntervalS,
                                 l.Probes.Count, l.Probes.UnackedS}),
                     tuned);
        }
    }

    // How a start goes when a port cannot be had: a default one is a log
    // line and the relay serves without it; one the user named (on the
    // command line or in the environment) ends the start with exit code 1
    // and says which; a wrong address is a wrong option (exit code 2).
    void startWithPorts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<bool>("holdDefaults");
        // -1: it runs.
        QTest::addColumn<int>("exitCode");
        // What it says: in its log when it runs, in its errors otherwise.
        QTest::addColumn<QStringList>("told");
        const QStringList none;
        // What a relay says that was refused port 992 and goes on without it. Ports below 1024 are
        // normally closed to ordinary users on Linux.
        const QStringList skipped{"portu 992", "Server radi i bez toga."};
        QTest::newRow("defaults a normal user cannot have") << none << none << false << true << false << -1 << skipped;
        QTest::newRow("defaults a normal user cannot have, brelvana --headless")
            << none << none << true << true << false << -1 << skipped;
        QTest::newRow("default ports taken") << none << none << false << false << true << -1
                                             << QStringList{"portu 992", "port 8023", "port 8992"};
        // HELD stands for a port that the test occupies itself. Its number is known only at run
        // time, so startWithPorts puts it in.
        QTest::newRow("named TLS port taken") << QStringList{"--tls-port", "HELD"} << none << false << false << false << 1
                                              << QStringList{"portu HELD", "zauzet"};
        QTest::newRow("named page port taken") << QStringList{"--web-port", "HELD"} << none << false << false << false
                                               << 1 << QStringList{"port HELD"};
        QTest::newRow("named page port taken, brelvana --headless")
            << QStringList{"--web-port", "HELD"} << none << true << false << false << 1 << QStringList{"port HELD"};
        // TLS is given any port, so that it does not depend on 992 being free and the encrypted
        // page's port is the one that fails.
        QTest::newRow("named encrypted page port taken") << QStringList{"--tls-port", "any", "--web-tls-port", "HELD"}
                                                         << none << false << false << false << 1
                                                         << QStringList{"port HELD"};
        QTest::newRow("page port taken, named in the environment")
            << none << QStringList{"BRELVANA_WEB_PORT=HELD"} << false << false << false << 1 << QStringList{"port HELD"};
        QTest::newRow("named TLS port a normal user cannot have") << QStringList{"--tls-port", "992"} << none << false
                                                                  << true << false << 1 << QStringList{"portu 992"};
        QTest::newRow("chat port taken") << QStringList{"--port", "HELD"} << none << false << false << false << 1
                                         << QStringList{"portu HELD", "zauzet"};
        // The address is from a range set aside for documentation, so no machine should have it.
        // It is well formed, hence exit code 1 from the start and not 2 from the parser.
        QTest::newRow("address not of this machine") << QStringList{"--listen", "203.0.113.9"} << none << false << false
                                                     << false << 1 << QStringList{"203.0.113.9"};
        QTest::newRow("listen on no address") << QStringList{"--listen", "127.0.0.256"} << none << false << false
                                              << false << 2 << QStringList{"--listen", "127.0.0.256"};
    }

    void startWithPorts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, variables);
        QFETCH(bool, desktop);
        QFETCH(bool, asNobody);
        QFETCH(bool, holdDefaults);
        QFETCH(int, exitCode);
        QFETCH(QStringList, told);
        // Changing to another user needs root, and so does handing over the state directory in
        // Started.
        if (asNobody && ::geteuid() != 0)
            QSKIP("runs the program as nobody, which needs root");
        // Held through pointers, since an object with a QTcpServer inside can be neither copied
        // nor moved within the vector.
        std::vector<std::unique_ptr<Held>> holders;
        if (holdDefaults)
            for (const quint16 port : {992, 8023, 8992})
                holders.push_back(std::make_unique<Held>(port));
        // Lives until the end of the test, so the port remains taken for as long as the relay
        // tries to get it.
        const Held held;
        QVERIFY(held.held);
        const QString number = QString::number(held.port);
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("HELD"), number);
        for (QString &text : told)
            text.replace(QStringLiteral("HELD"), number);
        QHash<QString, QString> environment;
        // The variables get the number in their values too, so BRELVANA_WEB_PORT=HELD becomes,
        // say, BRELVANA_WEB_PORT=40123.
        for (const QString &variable : std::as_const(variables))
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1).replace(QStringLiteral("HELD"), number));
        // Every port on loopback only, the chat port the kernel's choice,
        // unless the case says otherwise.
        if (!arguments.contains(QStringLiteral("--port")))
            arguments += QStringList{"--port", "0"};
        if (!arguments.contains(QStringLiteral("--listen")))
            arguments += QStringList{"--listen", "127.0.0.1"};
        Started relay(arguments, desktop, asNobody, environment);
        QVERIFY(relay.process.waitForStarted(10000));
        if (exitCode >= 0) {
            QVERIFY(relay.process.waitForFinished(20000));
            QCOMPARE(relay.process.exitStatus(), QProcess::NormalExit);
            // Not a QCOMPARE, so that a wrong code is reported together with what the program
            // said.
            QVERIFY2(relay.process.exitCode() == exitCode, relay.errors.constData());
            for (const QString &text : std::as_const(told))
                QVERIFY2(QString::fromUtf8(relay.errors).contains(text), relay.errors.constData());
            return;
        }
        // Waits for the chat port to be told in the log, which also fills relay.port for the
        // connection below.
        QVERIFY2(relay.Listening(), (relay.output + relay.errors).constData());
        for (const QString &text : std::as_const(told))
            QVERIFY2(QString::fromUtf8(relay.output).contains(text), relay.output.constData());
        // The point of the running rows: whatever was skipped, chat is served, and the process is
        // still there afterwards.
        QVERIFY(Reaches(QHostAddress::LocalHost, relay.port));
        QCOMPARE(relay.process.state(), QProcess::Running);
    }

    // Two relays on one machine with every default but the chat port:
    // the second does without what the first took, and both serve.
    void twoRelaysSideBySide_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::newRow("brelvana-relay") << false;
        QTest::newRow("brelvana --headless") << true;
    }

    void twoRelaysSideBySide()
    {
        QFETCH(bool, desktop);
        const QStringList arguments{"--port", "0", "--listen", "127.0.0.1"};
        Started first(arguments, desktop);
        // The first relay must be up before the second is started. Otherwise it would be chance
        // which of them gets the default ports.
        QVERIFY2(first.Listening(), first.errors.constData());
        Started second(arguments, desktop);
        QVERIFY2(second.Listening(), second.errors.constData());
        QVERIFY(first.port != second.port);
        for (Started *relay : {&first, &second}) {
            QVERIFY(Reaches(QHostAddress::LocalHost, relay->port));
            QCOMPARE(relay->process.state(), QProcess::Running);
        }
        // Nothing either listens on is the other's.
        const QStringList ofFirst = ListeningOn(first.process.processId());
        for (const QString &port : ListeningOn(second.process.processId()))
            QVERIFY2(!ofFirst.contains(port), qPrintable(port));
    }

    // --web-port 0 serves neither page, the encrypted one included.
    void pagesOff()
    {
        // TLS gets any port, so its number has to be read from the log before the list of sockets
        // can be compared.
        Started relay({"--port", "0", "--listen", "127.0.0.1", "--web-port", "0", "--tls-port", "any"});
        QVERIFY2(relay.Listening(), relay.errors.constData());
        static const QRegularExpression tlsLine(QStringLiteral("^TLS: port (\\d+),"), QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        // The assignment inside the condition keeps the last match. The output grows while the
        // check is repeated, and its captured port is used below.
        QTRY_VERIFY((match = tlsLine.match(QString::fromUtf8(relay.output))).hasMatch());
        QStringList expected{QStringLiteral("127.0.0.1:%1").arg(relay.port),
                             QStringLiteral("127.0.0.1:%1").arg(match.captured(1))};
        expected.sort();
        // Equality and not mere presence: a third socket, such as one for the encrypted page,
        // would fail the test.
        QCOMPARE(ListeningOn(relay.process.processId()), expected);
        // Looks for the word with a capital and without, as it may begin a line or stand within
        // one.
        QVERIFY2(!relay.output.contains("Stranica") && !relay.output.contains("stranica"), relay.output.constData());
    }

    // --listen binds every port (chat, TLS, both pages) on the addresses
    // given and nowhere else; the ports the kernel picked ("any") are
    // read back from the log.
    void listenBindsThereOnly_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("127.0.0.2") << QStringList{"127.0.0.2"};
        QTest::newRow("::1") << QStringList{"::1"};
        QTest::newRow("two addresses") << QStringList{"127.0.0.2", "::1"};
    }

    void listenBindsThereOnly()
    {
        QFETCH(QStringList, addresses);
        QStringList arguments{"--port", "0", "--tls-port", "any", "--web-port", "any", "--web-tls-port", "any"};
        for (const QString &address : std::as_const(addresses))
            arguments += QStringList{"--listen", address};
        Started relay(arguments);
        QVERIFY2(relay.Listening(), relay.errors.constData());
        // The two lines stand apart in the log, with others between them. The dot therefore
        // matches line breaks as well, while ^ and $ hold for single lines. The captures are the
        // TLS port, the page's and the encrypted page's.
        static const QRegularExpression told(QStringLiteral("^TLS: port (\\d+),.*^Stranica: http://[^:]+:(\\d+)/  "
                                                            "https://[^:]+:(\\d+)/$"),
                                             QRegularExpression::MultilineOption
                                                 | QRegularExpression::DotMatchesEverythingOption);
        QRegularExpressionMatch match;
        QTRY_VERIFY((match = told.match(QString::fromUtf8(relay.output))).hasMatch());
        QStringList expected;
        // Four ports for each address, with the same numbers on all of them: two addresses make
        // eight entries. The kernel's choice is thus made once for each port and not again for the
        // second address.
        for (const QString &address : std::as_const(addresses)) {
            // Written as ListeningOn writes it, with an IPv6 address in brackets.
            const QString host = address.contains(u':') ? u'[' + address + u']' : address;
            for (const QString &port : {QString::number(relay.port), match.captured(1), match.captured(2), match.captured(3)})
                expected.append(host + u':' + port);
        }
        expected.sort();
        QCOMPARE(ListeningOn(relay.process.processId()), expected);
        for (const QString &address : std::as_const(addresses))
            QVERIFY2(Reaches(QHostAddress(address), relay.port), qPrintable(address));
        QVERIFY(!Reaches(QHostAddress::LocalHost, relay.port));
        // Where to connect is the address it listens on, not the host's.
        if (!addresses.constFirst().contains(u':'))
            QVERIFY2(relay.output.contains("Adresa: " + addresses.constFirst().toLatin1() + " port:"),
                     relay.output.constData());
    }

    // Which row each socket systemd hands over serves, told by its port:
    // one each for TLS and the secure page (this one only beside TLS), one
    // page, the rest chat; none of the pages in the old format.
    void systemdSocketsFindTheirRows_data()
    {
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<int>("webPort");
        QTest::addColumn<int>("tlsPort");
        QTest::addColumn<bool>("legacy");
        // Kind and socket, in the order given.
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("each socket its row") << QList<int>{23, 8023, 992, 8992} << 8023 << 992 << false
                                             << QStringList{"chat 0", "page 1", "tls 2", "secure page 3"};
        // Both sockets had a row in the table before this. With TLS off their numbers mean nothing
        // special, so they serve chat.
        QTest::newRow("no TLS: its ports are chat") << QList<int>{992, 8992, 23} << 8023 << 0 << false
                                                    << QStringList{"chat 0", "chat 1", "chat 2"};
        QTest::newRow("a second on the TLS port is chat") << QList<int>{992, 992} << 8023 << 992 << false
                                                          << QStringList{"tls 0", "chat 1"};
        // Socket 1 gets no row at all. It is not turned into chat, since its port still belongs to
        // the encrypted page.
        QTest::newRow("no secure page without TLS's socket") << QList<int>{23, 8992} << 8023 << 992 << false
                                                             << QStringList{"chat 0"};
        // The second socket on the page's port is left out, whereas a second one on the TLS port,
        // two rows up, serves chat.
        QTest::newRow("one page") << QList<int>{8023, 23, 8023} << 8023 << 992 << false
                                  << QStringList{"page 0", "chat 1"};
        QTest::newRow("no page: its port is chat") << QList<int>{8023} << 0 << 992 << false << QStringList{"chat 0"};
        // The sockets on 8023 and 8992 get no row. TLS is still served in the old format, as only
        // the pages are gone.
        QTest::newRow("old format: no pages") << QList<int>{23, 8023, 992, 8992} << 8023 << 992 << true
                                              << QStringList{"chat 0", "tls 2"};
    }

    void systemdSocketsFindTheirRows()
    {
        QFETCH(QList<int>, ports);
        QFETCH(int, webPort);
        QFETCH(int, tlsPort);
        QFETCH(bool, legacy);
        QFETCH(QStringList, rows);
        RelaySettings settings;
        settings.WebPort = quint16(webPort);
        settings.Tls.Port = quint16(tlsPort);
        // The same in every row, so it has no column of its own.
        settings.Tls.WebPort = 8992;
        settings.Legacy = legacy;
        // The sockets are their indexes here.
        QList<qintptr> sockets;
        for (qsizetype i = 0; i < ports.size(); ++i)
            sockets.append(i);
        const auto name = [](Endpoint::Kind kind) {
            switch (kind) {
            case Endpoint::Kind::Tls:
                return QStringLiteral("tls");
            case Endpoint::Kind::SecurePage:
                return QStringLiteral("secure page");
            case Endpoint::Kind::Chat:
                return QStringLiteral("chat");
            case Endpoint::Kind::Page:
                return QStringLiteral("page");
            }
            return QString();
        };
        QStringList found;
        // Adopted asks for each socket's port through the function it is given. Here that looks
        // the number up in the row's list, so no real socket is needed.
        for (const Endpoint &row :
             Endpoint::Adopted(settings, sockets, [&ports](qintptr fd) { return quint16(ports.at(fd)); })) {
            QVERIFY(row.Adopted());
            // The row must take over the port the socket really has, and its descriptor must be
            // that same socket.
            QCOMPARE(row.Port, quint16(ports.at(row.Descriptor)));
            found.append(name(row.What) + u' ' + QString::number(row.Descriptor));
        }
        QCOMPARE(found, rows);
    }

    // Each row of the endpoint table (chat, TLS, page, secure page) with
    // its port the kernel's choice, off, or named and taken, through each
    // face: the doors it listens on, and the log in the one start order
    // (TLS, then where to connect, then the pages), or the exit code.
    void endpointRows_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        // -1: it runs.
        QTest::addColumn<int>("exitCode");
        // Listening sockets, and the log's kinds of lines in order.
        QTest::addColumn<int>("doors");
        QTest::addColumn<QStringList>("order");
        for (const QString &face : {QStringLiteral("brelvana-relay"), QStringLiteral("brelvana --headless"),
                                    QStringLiteral("brelvana --server")}) {
            // Puts the face in front of each row's name, since the same cases are repeated for all
            // three and the names must differ.
            const auto row = [&face](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", qPrintable(face), name);
            };
            // The window logs its TLS line before its log file is opened:
            // that one is in the window only.
            const bool window = face == QLatin1String("brelvana --server");
            const QStringList all = window ? QStringList{"Adresa", "Stranica"} : QStringList{"TLS", "Adresa", "Stranica"};
            const QStringList noPage = window ? QStringList{"Adresa"} : QStringList{"TLS", "Adresa"};
            // For chat, 0 means the kernel's choice, while for the other three it means off. So
            // all four doors are open in this row.
            row("every port any") << face << QStringLiteral("--port") << QStringLiteral("0") << -1 << 4 << all;
            // Two doors and not three: the encrypted page goes with TLS although its own port was
            // asked for. Chat and the plain page remain.
            row("TLS port 0") << face << QStringLiteral("--tls-port") << QStringLiteral("0") << -1 << 2
                              << QStringList{"Adresa", "Stranica"};
            // Both pages: the secure one is not named here.
            row("page port 0") << face << QStringLiteral("--web-port") << QStringLiteral("0") << -1 << 2 << noPage;
            // Turning off the encrypted page leaves chat, TLS and the plain page. The kinds of log
            // line stay the same, as the page still has its own.
            row("secure page port 0") << face << QStringLiteral("--web-tls-port") << QStringLiteral("0") << -1 << 3
                                      << all;
            // The window shows why in a message box.
            if (face == QLatin1String("brelvana --server"))
                continue;
            // The two faces without a window are left here. In these rows doors and order are
            // fillers, since the test ends with the exit code.
            for (const char *option : {"--port", "--tls-port", "--web-port", "--web-tls-port"})
                row(qPrintable(QStringLiteral("%1 taken").arg(QLatin1String(option))))
                    << face << QString::fromLatin1(option) << QStringLiteral("HELD") << 1 << 0 << QStringList{};
        }
    }

    void endpointRows()
    {
        QFETCH(QString, face);
        QFETCH(QString, option);
        QFETCH(QString, value);
        QFETCH(int, exitCode);
        QFETCH(int, doors);
        QFETCH(QStringList, order);
        const Held held;
        QVERIFY(held.held);
        // The starting point has chat, TLS and page on ports of the kernel's choice, on loopback
        // alone, so that a row changes a single thing.
        QStringList arguments{"--port", "0", "--listen", "127.0.0.1", "--tls-port", "any", "--web-port", "any"};
        // Left out when the page is the subject: named, the encrypted page would stay on even with
        // --web-port 0.
        if (option != QLatin1String("--web-port"))
            arguments += QStringList{"--web-tls-port", "any"};
        // Replaces the word after the option. With --tls-port and 0 the "any" behind it becomes
        // "0". The option is always found, because the one left out above is never the one under
        // test.
        arguments[arguments.indexOf(option) + 1] = value == QLatin1String("HELD") ? QString::number(held.port) : value;
        const bool window = face == QLatin1String("brelvana --server");
        QTemporaryDir logs;
        const QString log = logs.filePath(QStringLiteral("relay.log"));
        // The window does not write its log to standard output, so it is read from a file. That
        // file's directory is declared before the relay and outlives it.
        if (window)
            arguments += QStringList{"--log", log};
        Started relay(arguments, face != QLatin1String("brelvana-relay"), false, {}, window);
        QVERIFY(relay.process.waitForStarted(10000));
        if (exitCode >= 0) {
            QVERIFY(relay.process.waitForFinished(20000));
            QCOMPARE(relay.process.exitStatus(), QProcess::NormalExit);
            QVERIFY2(relay.process.exitCode() == exitCode, relay.errors.constData());
            // The message has to name the port that could not be had. It is the one number that
            // the user can act on.
            QVERIFY2(relay.errors.contains(QByteArray::number(held.port)), relay.errors.constData());
            return;
        }
        // Hides where the log is: the collected output for the faces without a window, the file
        // for the window, and an empty text while that file does not exist.
        const auto logged = [&] {
            if (!window)
                return QString::fromUtf8(relay.output);
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // Past the time stamp of the log file's lines.
        static const QRegularExpression kind(QStringLiteral("^(?:\\S+T\\S+ )?(TLS: port|Adresa:|Stranica:)"));
        // Reduces the log to its kinds of line, in order, and leaves out the rest. "TLS: port
        // 40123, ..." is captured as "TLS: port", cut at the space to "TLS:", and becomes "TLS".
        const auto kinds = [&] {
            QStringList found;
            for (const QString &line : logged().split(u'\n', Qt::SkipEmptyParts))
                if (const QRegularExpressionMatch match = kind.match(line); match.hasMatch())
                    found.append(match.captured(1).section(u' ', 0, 0).remove(u':'));
            return found;
        };
        // The whole list is compared, so a line out of order, missing or logged twice fails. It is
        // polled because the lines come one after the other.
        QTRY_COMPARE_WITH_TIMEOUT(kinds(), order, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ListeningOn(relay.process.processId()).size(), doors, 10000);
        QCOMPARE(relay.process.state(), QProcess::Running);
    }
};

// Defines main with a QApplication, which the forms need. The class is declared in a .cpp file, so
// the code that moc makes for Q_OBJECT has to be included after it.
QTEST_MAIN(tst_app)
#include "tst_app.moc"
