/*
 * Builds and recognises the slash commands and fixed sentences that pass between a client and the
 * server, so both ends work from one wording. The command parsers share one matcher, which ignores
 * case and wants whitespace or the end of the line after the command. The parsers write to their
 * output argument only when they return true.
 */
#include "protocol/ChatCommand.h"

#include "protocol/HistoryLine.h"

#include <initializer_list>

QString ChatCommand::Rename(const QString &name)
{
    return Name.toString() + u' ' + name;
}

namespace {

bool parse(const QString &line, std::initializer_list<QStringView> commands, QStringView &rest)
{
    for (const QStringView command : commands) {
        if (!line.startsWith(command, Qt::CaseInsensitive))
            continue;
        // "/imena" is text, not a command.
        const QStringView after = QStringView(line).mid(command.size());
        if (!after.isEmpty() && !after.front().isSpace())
            continue;
        // rest still begins with the whitespace after the command ("/nick Ana" gives " Ana"), and
        // it points into line, so line must outlive it.
        rest = after;
        return true;
    }
    return false;
}

}

QStringView ChatCommand::Word(QStringView line)
{
    for (const QStringView command : {Name, Nick, Message, MessageAlias, Passphrase, HistoryLine::CatchUpCommand}) {
        if (!line.startsWith(command, Qt::CaseInsensitive))
            continue;
        // The size is compared first, so at() is never reached for a line that is just the
        // command.
        if (line.size() == command.size() || line.at(command.size()).isSpace())
            return line.left(command.size());
    }
    return {};
}

QString ChatCommand::TooLong(QStringView word, qsizetype characters)
{
    return QStringLiteral("red s komandom %1 je duži od %2 znakova; odbijen je ceo").arg(word).arg(characters);
}

bool ChatCommand::ParseRename(const QString &line, QString &name)
{
    QStringView rest;
    if (!parse(line, {Name, Nick}, rest))
        return false;
    // A bare "/ime" still counts as a name command, with an empty name for ChatName::Check to
    // refuse.
    name = rest.toString();
    return true;
}

QString ChatCommand::Private(const QString &name, const QString &text)
{
    // A name of several words goes in quotes, so it cannot be read as the
    // start of another present name followed by text.
    const bool quoted = name.contains(u' ') && !name.contains(u'"');
    return Message.toString() + u' ' + (quoted ? u'"' + name + u'"' : name) + u' ' + text;
}

bool ChatCommand::ParsePrivate(const QString &line, QStringView &rest)
{
    if (!parse(line, {Message, MessageAlias}, rest))
        return false;
    rest = rest.trimmed();
    return true;
}

QString ChatCommand::GivePassphrase(const QString &passphrase)
{
    return Passphrase.toString() + u' ' + passphrase;
}

bool ChatCommand::ParsePassphrase(const QString &line, QString &passphrase)
{
    QStringView rest;
    if (!parse(line, {Passphrase}, rest))
        return false;
    // Only the one separator goes: after two spaces, the passphrase starts with the second.
    passphrase = rest.isEmpty() ? QString() : rest.mid(1).toString();
    return true;
}

QString ChatCommand::PassphraseNeeded()
{
    return QStringLiteral("ovaj server traži lozinku: pošaljite %1 LOZINKA").arg(Passphrase);
}

QString ChatCommand::PassphraseWrong()
{
    return QStringLiteral("pogrešna lozinka");
}

QString ChatCommand::PassphraseNotNeeded()
{
    return QStringLiteral("lozinka ovde nije potrebna; niko drugi je nije video");
}

namespace {

constexpr QStringView TlsOnlyBefore = u"ovaj server prima samo šifrovane veze, na portu ";
constexpr QStringView TlsOnlyAfter = u" (TLS)";

}

QString ChatCommand::TlsOnly(quint16 port)
{
    return TlsOnlyBefore.toString() + QString::number(port) + TlsOnlyAfter.toString();
}

bool ChatCommand::ParseTlsOnly(QStringView text, quint16 &port)
{
    text = text.trimmed();
    if (!text.startsWith(TlsOnlyBefore) || !text.endsWith(TlsOnlyAfter))
        return false;
    bool ok = false;
    // With no number between them, the two parts can share one space and the length comes out as
    // -1; mid() then gives the whole tail, "(TLS)", which toUInt refuses.
    const uint number = text.mid(TlsOnlyBefore.size(), text.size() - TlsOnlyBefore.size() - TlsOnlyAfter.size())
                            .toUInt(&ok);
    // Checked before the cast, which would turn 65536 into 0.
    if (!ok || number == 0 || number > 65535)
        return false;
    port = quint16(number);
    return true;
}
