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
    // it; false when none waits.
    bool EndPartial();

private:
    bool endsLine(QChar c) const;
    QString capped(QString line) const;
    QString takeLongest();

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
};
