#pragma once

#include <QByteArray>

// The last piece put in the code page, and what it became: the room sends
// the same piece to every connection, so each distinct piece is converted
// once for all of one server's connections that read the code page (and
// once more for those that also speak Telnet, which want 0xff doubled).
class CodePagePieces
{
public:
    const QByteArray &Converted(const QByteArray &utf8, bool telnet);

    // A piece as one connection reads it, with nothing kept.
    static QByteArray Convert(const QByteArray &utf8, bool telnet);

private:
    struct Piece
    {
        // Held, so that its address stands for these bytes while it is here.
        QByteArray from;
        QByteArray to;
    };
    Piece pieces[2];
};
