#pragma once

#include <QString>
#include <QStringList>

// Cuts a stream of text into lines. A line ends at LF, CR LF or a lone CR
// (a terminal shows a lone CR as the start of a new line, too), and at
// U+2028 and U+2029, which Qt's text views show as a new line; so no text
// can start a line of its own inside another line. A CR LF split over two
// pieces is one line end, and so is a line end that opens a piece right
// after one whose end ended the line (TCP cut the line from its end).
//
// Lines can be taken one at a time (Feed, then Next): what is not taken yet
// waits here, so a reader can stop at any line and go on later in order.
class LineSplitter
{
public:
    // Which characters end a line: all of the above, or only LF and CR (a
    // server's stream, whose lines it cut itself; a separator left inside
    // one is the reader's to deal with).
    enum class Ends { All, LfCr };

    LineSplitter() = default;
    explicit LineSplitter(Ends ends) : ends(ends) {}
    void SetEnds(Ends value) { ends = value; }

    // The lines that this piece completes. With readEndsLine the end of the
    // piece ends a line as well (a peer that sends no line ends); without
    // it the rest waits for the piece that ends it.
    QStringList Split(const QString &text, bool readEndsLine = true);

    // Takes a piece; its lines come out of Next. Only called once the
    // lines of the last piece have all been taken.
    void Feed(const QString &text, bool readEndsLine = true);
    // The next line of what was fed; false when it has no more.
    bool Next(QString &line);
    // Whether text fed is still waiting to be taken by Next.
    bool Waiting() const { return offset < buffer.size() || (readEnds && !partial.isEmpty()); }

    // The unfinished line, once the stream has ended.
    QString Finish();

    // A line longer than this many characters (0: no limit) comes out cut,
    // ending in an ellipsis, as soon as it passes the limit; the rest of it
    // is dropped, up to its line end. What waits for a line end then stays
    // bounded, whatever the peer sends.
    void SetLimit(qsizetype characters) { limit = characters; }
    // A line longer than this many characters (0: no limit) goes out as
    // several, each as long as this; a line waiting for its end then never
    // holds more.
    void SetLongestWait(qsizetype characters) { longestWait = characters; }
    // The line that waits for its end comes out now, as if a read ended
    // it; false when none waits. What is dropped (DropRest) ends there too.
    bool EndPartial();
    // Where reads end lines, one that starts with '/' (a command, which a
    // read may cut in two) is not ended by a read, only as any other.
    void SetCommandsOutlastReads(bool value) { commandsOutlastReads = value; }

    // Where the line Next gave last stands in the line it was sent as:
    // Cut, it stopped at the longest wait and the rest comes as lines of
    // its own; Continues, it is such a rest (so it starts no command).
    struct Piece
    {
        bool Cut = false;
        bool Continues = false;
    };
    Piece Last() const { return last; }
    // The rest of the line cut last is dropped as it comes, up to its line
    // end (or the read that ends it, where reads end lines): a command too
    // long to wait for its end is refused whole, and no part of it becomes
    // a line.
    void DropRest();
    // The line that waits for its end, so far; and whether the rest of a
    // cut line is being dropped.
    QStringView Unended() const { return partial; }
    bool Dropping() const { return dropping; }

private:
    bool endsLine(QChar c) const;
    QString capped(QString line) const;
    QString takeLongest();
    // Gives a line that ended (at its end, at a read's, or after a wait).
    bool ended(QString &line, QString text);

    Ends ends = Ends::All;
    QString buffer;
    qsizetype offset = 0;
    // The end of buffer ends a line.
    bool readEnds = false;
    QString partial;
    // The last line ended with CR: an LF that comes next belongs to it.
    bool afterCr = false;
    // The last piece's end ended its line.
    bool cutByRead = false;
    qsizetype limit = 0;
    qsizetype longestWait = 0;
    // A line was cut at the longest inside the buffer.
    bool skipEnd = false;
    // The line passed the limit and was given out: the rest of it is dropped.
    bool overLimit = false;
    Piece last;
    // The line being read is the rest of one cut at the longest.
    bool inCut = false;
    // And it is dropped up to its end.
    bool dropping = false;
    bool commandsOutlastReads = false;
    // EndPartial ends the line, whatever it starts with.
    bool forceEnd = false;
};
