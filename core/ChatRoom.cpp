#include "ChatRoom.h"

#include "ChatName.h"
#include "CodePage.h"
#include "PrintableText.h"
#include "RelayLine.h"
#include "TCustomWinSocket.h"
#include "TServerWinSocket.h"
#include "WireFormat.h"

namespace {

// "/ime NAME" or, as IRC users type it, "/nick NAME".
bool NameCommand(const QString &line, QString &name)
{
    for (const QLatin1StringView command : {QLatin1StringView("/ime"), QLatin1StringView("/nick")}) {
        if (!line.startsWith(command, Qt::CaseInsensitive))
            continue;
        const QStringView rest = QStringView(line).mid(command.size());
        if (!rest.isEmpty() && !rest.front().isSpace())
            continue;
        name = rest.toString();
        return true;
    }
    return false;
}

}

ChatRoom::ChatRoom(TServerWinSocket *connections, QObject *parent)
    : QObject(parent), connections(connections), legacy(WireFormat::Legacy())
{
}

QString ChatRoom::CheckName(QString &name)
{
    return ChatName::Check(name);
}

ChatRoom::Line ChatRoom::Joined(TCustomWinSocket *socket) const
{
    const QString line = RelayLine::Connected(socket->Handle());
    return {line, line};
}

void ChatRoom::Greet(TCustomWinSocket *socket)
{
    if (legacy)
        return;
    QByteArray greeting;
    QList<quint32> present;
    const int count = connections->ActiveConnections();
    for (int i = 0; i < count; ++i) {
        const TCustomWinSocket *c = connections->Connections[i];
        present.append(c->Handle());
        const auto name = names.constFind(c);
        if (name != names.cend())
            greeting += Encode(RelayLine::Named(c->Handle(), *name));
    }
    greeting += Encode(RelayLine::Present(present));
    socket->SendText(greeting);
}

ChatRoom::Line ChatRoom::text(TCustomWinSocket *socket, const QString &text) const
{
    const quint32 handle = socket->Handle();
    // No control character reaches a terminal; the log shows what was sent.
    const QString shown = PrintableText(text);
    return {RelayLine::Text(RelayLine::Number(handle), shown),
            RelayLine::Text(RelayLine::Who(handle, names.value(socket)), shown)};
}

QList<ChatRoom::Line> ChatRoom::Read(TCustomWinSocket *socket)
{
    // The number is taken before the data is read.
    const quint32 handle = socket->Handle();
    const QString number = RelayLine::Number(handle);
    const QString received = socket->Decoder.ToWide(socket->ReceiveText());
    QList<Line> lines;
    if (legacy) {
        // Bytes that complete no character yet wait for the next read.
        if (!received.isEmpty())
            lines.append({RelayLine::Text(number, received), RelayLine::Text(number, received)});
        return lines;
    }
    for (const QString &line : socket->Splitter.Split(received)) {
        QString name;
        if (!NameCommand(line, name)) {
            lines.append(text(socket, line));
            continue;
        }
        const QString error = CheckName(name);
        if (!error.isEmpty()) {
            lines.append({RelayLine::Error(error), QString(), socket});
            continue;
        }
        // The rules let no control through; the relay's own guard all the same.
        name = PrintableText(name);
        names.insert(socket, name);
        const QString named = RelayLine::Named(handle, name);
        lines.append({named, named});
    }
    return lines;
}

QList<ChatRoom::Line> ChatRoom::Left(TCustomWinSocket *socket)
{
    QList<Line> lines;
    const quint32 handle = socket->Handle();
    if (!legacy) {
        const QString rest = socket->Splitter.Finish() + socket->Decoder.Finish();
        if (!rest.isEmpty())
            lines.append(text(socket, rest));
    }
    lines.append({RelayLine::Disconnected(handle),
                  QStringLiteral("dekonekcija: ") + RelayLine::Who(handle, names.value(socket))});
    names.remove(socket);
    return lines;
}

QByteArray ChatRoom::Encode(const QString &wire) const
{
    QByteArray bytes = CodePage::ToAnsi(wire);
    if (!legacy)
        bytes += RelayLine::End;
    return bytes;
}

void ChatRoom::Answer(const Line &line) const
{
    if (line.Only)
        line.Only->SendText(Encode(line.Wire));
}

void ChatRoom::SendToAll(const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return;
    const int count = connections->ActiveConnections();
    for (int i = 0; i < count; ++i)
        connections->Connections[i]->SendText(bytes);
}
