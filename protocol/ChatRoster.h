#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Who is in the room, as a client learns it from the server's notices
// ("konekcija", "dekonekcija", "ime", "prisutni"), and how a relayed line
// reads with the sender's name in place of its number (a private one as
// "Ana → Marko: text").
// What a server sends is bounded here, so that a hostile one cannot make
// the window slow or big: at most MaxPresent connections are listed (the
// rest ignored), names are cut to NameLength characters, and a name is
// kept for a number present, for any other only while fewer than
// MaxPresent are known (a newcomer hears the names before the "prisutni"
// line, which then drops those of numbers not in it).
class ChatRoster
{
public:
    static constexpr qsizetype MaxPresent = 10000;
    // As the server checks them, in characters (code points).
    static constexpr qsizetype NameLength = 32;

    // Takes one received line; gives the text to show for it.
    QString Take(const QString &line);
    void Clear();

    // One entry per connection present, in the server's order: its name,
    // or its number while it has none.
    QStringList Present() const;
    // A connection's name, or its number while it has none.
    QString NameOf(quint32 number) const;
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
    // The text up to its count-th character (code point).
    static QStringView FirstCharacters(QStringView text, qsizetype count);

private:
    QList<quint32> present;
    // The same numbers, for a duplicate check that costs no scan.
    QSet<quint32> isPresent;
    QHash<quint32, QString> names;
    quint32 own = 0;
    bool ownKnown = false;
};
