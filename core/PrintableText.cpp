/*
 * Makes text fit to show in two steps: a scan for the first character that must change, then, if
 * there is one, a rebuild from the start.
 */
#include "PrintableText.h"

namespace {

// False for CR, so text with CR LF line ends is rebuilt too.
bool printable(char16_t c)
{
    if (c < 0x20)
        return c == u'\t' || c == u'\n';
    return c != 0x7f && (c < 0x80 || c >= 0xa0);
}

}

QString PrintableText(const QString &text)
{
    // Most text needs no change: then it is shared, not copied.
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const e = p + text.size();
    while (p != e && printable(*p))
        ++p;
    if (p == e)
        return text;

    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        // A CR without LF stays and becomes 0x2400 + 0x0d, U+240D.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            continue;
        if (c == u'\t' || c == u'\n' || c >= 0x20) {
            if (c == 0x7f)
                out.append(QChar(0x2421));
            else if (c >= 0x80 && c < 0xa0)
                out.append(QChar(0xfffd));
            else
                out.append(QChar(c));
        } else {
            out.append(QChar(char16_t(0x2400 + c)));
        }
    }
    return out;
}
