#pragma once

#include "ChatName.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class TCustomWinSocket;
class TServerWinSocket;

// The room behind a relay, window or not: turns what happens on the
// server's connections into relay lines, keeps the name each connection
// gave itself, and greets a newcomer with who is there. Whoever owns it
// logs and sends the lines, in the order they come.
class ChatRoom : public QObject
{
    Q_OBJECT

public:
    static constexpr int NameLength = ChatName::MaxLength;

    struct Line
    {
        // What every connection receives (the line end is added by Encode).
        QString Wire;
        // What the log shows: the same, with the sender's name by its number.
        QString Log;
        // Set for an answer to this connection alone, which is not logged.
        TCustomWinSocket *Only = nullptr;
    };

    ChatRoom(TServerWinSocket *connections, QObject *parent);

    // The old wire format: no line ends, no names, no greeting.
    bool Legacy() const { return legacy; }

    Line Joined(TCustomWinSocket *socket) const;
    // Tells a newcomer, right after its own konekcija line, the names given
    // so far and every connection present.
    void Greet(TCustomWinSocket *socket);
    // What one read of the connection makes: a line per line it held, a
    // name command taken as such.
    QList<Line> Read(TCustomWinSocket *socket);
    // A connection's last line (the character it left unfinished) and its
    // dekonekcija; its name ends here.
    QList<Line> Left(TCustomWinSocket *socket);

    QByteArray Encode(const QString &wire) const;
    // Sends an answer to its one connection.
    void Answer(const Line &line) const;
    // Sends the same bytes to every connection (nothing for none).
    void SendToAll(const QByteArray &bytes) const;

    // Trims a name; gives what is wrong with it, or an empty text.
    static QString CheckName(QString &name);

private:
    Line text(TCustomWinSocket *socket, const QString &text) const;

    TServerWinSocket *connections;
    const bool legacy;
    QHash<const TCustomWinSocket *, QString> names;
};
