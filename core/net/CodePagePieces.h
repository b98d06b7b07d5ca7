#pragma once

#include "protocol/CodePage.h"

#include <QByteArray>

// The last piece put in the code page, and what it became: the room sends
// the same piece to every connection, so each distinct piece is converted
// once for all of one server's connections that read the code page (and
// once more for those that also speak Telnet, which want 0xff doubled).
// It holds the server's encoding, which its connections decode with too.
class CodePagePieces
{
public:
    explicit CodePagePieces(const CodePage::Encoding &encoding) : encoding(encoding) {}

    const CodePage::Encoding &Encoding() const { return encoding; }
    const QByteArray &Converted(const QByteArray &utf8, bool telnet);

private:
    const CodePage::Encoding encoding;
    struct Piece
    {
        // Held, so that its address stands for these bytes while it is here.
        QByteArray from;
        QByteArray to;
    };
    Piece pieces[2];
};
