/*
 * Remembers the last conversion for plain and for Telnet connections, and redoes it only for a
 * different buffer.
 */
#include "core/net/CodePagePieces.h"

#include "protocol/TelnetFilter.h"

const QByteArray &CodePagePieces::Converted(const QByteArray &utf8, bool telnet)
{
    Piece &c = pieces[telnet ? 1 : 0];
    // Comparing address and size avoids reading the bytes; equal text in another buffer is
    // converted again.
    if (c.from.constData() != utf8.constData() || c.from.size() != utf8.size()) {
        c.from = utf8;
        const QByteArray to = encoding.Utf8ToCodePage(utf8);
        c.to = telnet ? TelnetFilter::Escape(to) : to;
    }
    return c.to;
}
