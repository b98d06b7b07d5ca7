#pragma once

#include "core/relay/RelaySettings.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// What the command line asks for. The program also starts with none.
struct CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    // The desktop program, or the daemon, which only relays.
    enum class Program { Desktop, Relay };

    bool Headless = false;
    // Opens the server window at once, without the chooser.
    bool Server = false;
    // Opens a client window at once, without the chooser.
    bool Client = false;
    QString Encoding;
    // The program as it was started (its file name), which every message
    // of it begins with.
    QString Name;
    // Every log line also goes, with its time, to this file (--log).
    QString LogPath;
    // The room's passphrase is read from this file at start
    // (--passphrase-file), into Settings (ReadPassphraseFile).
    QString PassphrasePath;
    // Prints the TLS certificate's fingerprint (making the certificate if
    // there is none) and ends (--fingerprint).
    bool Fingerprint = false;
    // The port, the wire format, the limits and the history, for the relay
    // and the windows.
    RelaySettings Settings;

    // Set when the program should end at once: --help, --version or an
    // error; Output goes to standard output (exit 0) or standard error.
    bool Exit = false;
    int ExitCode = 0;
    QString Output;

    static CommandLine Parse(const QStringList &arguments, Program program = Program::Desktop);
};
