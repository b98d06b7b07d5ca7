#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Who is in the room, as a client learns it from the server's notices
// ("konekcija", "dekonekcija", "ime", "prisutni"), and how a relayed line
// reads with the sender's name in place of its number.
class ChatRoster
{
public:
    // Takes one received line; gives the text to show for it.
    QString Take(const QString &line);
    void Clear();

    // One entry per connection present, in the server's order: its name,
    // or its number while it has none.
    QStringList Present() const;
    // This client's own number: its first "konekcija" line.
    bool KnowsOwn() const { return ownKnown; }
    quint32 Own() const { return own; }
    // Set by Take when the line named this client.
    QString OwnNameChanged;
    // Set by Take when the list of who is present changed.
    bool Changed = false;

    // Whether the first read from a server shows that it ends its lines:
    // its first notice ends with CR LF.
    static bool SpeaksLines(const QString &firstRead);
    // A connection number as the server writes it; false for anything else.
    static bool ParseNumber(QStringView text, quint32 &number);

private:
    QList<quint32> present;
    QHash<quint32, QString> names;
    quint32 own = 0;
    bool ownKnown = false;
};
