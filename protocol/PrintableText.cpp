#include "protocol/PrintableText.h"

namespace {

bool printable(char16_t c)
{
    if (c < 0x20)
        return c == u'\t';
    if (c < 0x7f)
        return true;
    if (c < 0xa0)
        return false;
    // The direction controls: they turn the text after them around
    // ("gpj.exe" shown as "exe.jpg"), past the end of a name into the line.
    if (c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
        return false;
    return c < 0xfdd0 || (c > 0xfdef && c < 0xfffe);
}

}

QChar PrintableChar(QChar c)
{
    const char16_t u = c.unicode();
    if (printable(u))
        return c;
    // ESC, 0x1b, becomes U+241B.
    if (u < 0x20)
        return QChar(char16_t(0x2400 + u));
    if (u == 0x7f)
        return QChar(char16_t(0x2421));
    return QChar::ReplacementCharacter;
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

    QString out = text;
    QChar *const data = out.data();
    for (qsizetype i = p - reinterpret_cast<const char16_t *>(text.constData()); i < out.size(); ++i)
        data[i] = PrintableChar(data[i]);
    return out;
}
