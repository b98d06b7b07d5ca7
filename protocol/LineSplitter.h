#pragma once

#include <QString>
#include <QStringList>

// Cuts a stream of text into lines. A line ends at LF, CR LF or a lone CR
// (a terminal shows a lone CR as the start of a new line, too), so no text
// can start a line of its own inside another line. A CR LF split over two
// pieces is one line end, and so is a line end that opens a piece right
// after one whose end ended the line (TCP cut the line from its end).
class LineSplitter
{
public:
    // The lines that this piece completes. With readEndsLine the end of the
    // piece ends a line as well (a peer that sends no line ends); without
    // it the rest waits for the piece that ends it.
    QStringList Split(const QString &text, bool readEndsLine = true);
    // The unfinished line, once the stream has ended.
    QString Finish();

    // A line longer than this many characters (0: no limit) comes out cut,
    // ending in an ellipsis, as soon as it passes the limit; the rest of it
    // is dropped, up to its line end. What waits for a line end then stays
    // bounded, whatever the peer sends.
    void SetLimit(qsizetype characters) { limit = characters; }

private:
    QString capped(QString line) const;

    QString partial;
    // The last piece ended with CR: an LF that comes next belongs to it.
    bool afterCr = false;
    // The last piece's end ended its line.
    bool cutByRead = false;
    qsizetype limit = 0;
    // The line passed the limit and was given out: the rest of it is dropped.
    bool overLimit = false;
};
