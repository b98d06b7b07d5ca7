#include "core/net/CodePagePieces.h"

#include "protocol/CodePage.h"
#include "protocol/TelnetFilter.h"

const QByteArray &CodePagePieces::Converted(const QByteArray &utf8, bool telnet)
{
    Piece &c = pieces[telnet ? 1 : 0];
    if (c.from.constData() != utf8.constData() || c.from.size() != utf8.size()) {
        c.from = utf8;
        c.to = Convert(utf8, telnet);
    }
    return c.to;
}

QByteArray CodePagePieces::Convert(const QByteArray &utf8, bool telnet)
{
    const QByteArray to = CodePage::Utf8ToCodePage(utf8);
    return telnet ? TelnetFilter::Escape(to) : to;
}
