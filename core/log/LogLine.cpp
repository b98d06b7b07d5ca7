/*
 * Looks for the first character that must change and builds a new string only if there is one.
 */
#include "core/log/LogLine.h"

#include "protocol/PrintableText.h"

namespace {

bool lineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

}

QString LogLine(const QString &text)
{
    const QChar *p = text.constData();
    const QChar *const e = p + text.size();
    while (p != e && PrintableChar(*p) == *p && !lineBreak(p->unicode()))
        ++p;
    if (p == e)
        return text;

    const QChar Break(0x2424);
    QString out;
    out.reserve(text.size());
    out.append(text.constData(), p - text.constData());
    for (; p != e; ++p) {
        const char16_t c = p->unicode();
        if (!lineBreak(c)) {
            out.append(PrintableChar(*p));
            continue;
        }
        out.append(Break);
        // CR LF is one break, so its LF is skipped: "a\r\nb" comes out as three characters, while
        // LF CR gives two breaks.
        if (c == u'\r' && p + 1 != e && p[1] == u'\n')
            ++p;
    }
    return out;
}
