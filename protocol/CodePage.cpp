#include "protocol/CodePage.h"


#include <QStringEncoder>

#include <utility>

namespace {

// An encoder that tells how many characters it could not encode so far.
class Encoder : public QStringEncoder
{
public:
    using QStringEncoder::QStringEncoder;
    qsizetype Unencodable() const { return state.invalidChars; }
};

Encoder newEncoder(bool system, const QByteArray &name)
{
    if (system)
        return Encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return Encoder(name.constData(), QStringConverter::Flag::Stateless);
}

}

bool CodePage::Known(const QString &name)
{
    const QByteArray n = name.toLatin1();
    return QStringEncoder(n.constData()).isValid() && QStringDecoder(n.constData()).isValid();
}

CodePage::Encoding::Encoding(const QString &name)
    : system(name.isEmpty()), name(name.toLatin1())
{
}

QString CodePage::Encoding::Name() const
{
    if (system) {
        // Qt calls it "Locale"; on Unix it is UTF-8 whatever the locale.
#ifdef Q_OS_UNIX
        return QStringLiteral("UTF-8");
#else
        return QString::fromLatin1(QStringConverter::nameForEncoding(QStringConverter::System));
#endif
    }
    return QString::fromLatin1(name);
}

QString CodePage::Encoding::CodePageName() const
{
    return system ? QStringLiteral("windows-1250") : QString::fromLatin1(name);
}

bool CodePage::Encoding::CodePageIsUtf8() const
{
    return QStringConverter::encodingForName(CodePageName().toLatin1().constData()) == QStringConverter::Utf8;
}

namespace {

// For a character that the encoding lacks, ICU's converters write SUB or
// DEL, a control character on the peer's terminal: '?' instead, as Qt's
// own converters do. keep: the bytes as they came out (the old format).
QByteArray encodeWith(Encoder &encoder, const QString &text, bool keep)
{
    QByteArray bytes = encoder.encode(text);
    if (!encoder.hasError() || keep)
        return bytes;
    bytes.clear();
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const qsizetype before = encoder.Unencodable();
        const QByteArray one = encoder.encode(QStringView(text).mid(i, n));
        bytes += encoder.Unencodable() > before ? QByteArray("?") : one;
        i += n;
    }
    return bytes;
}

}

QByteArray CodePage::Encoding::ToAnsi(const QString &text, Lacking lacking) const
{
    // Stateless flag: each message stands alone, nothing carries over.
    Encoder encoder = newEncoder(system, name);
    return encodeWith(encoder, text, lacking == Lacking::AsConverted);
}

QByteArray CodePage::Encoding::Utf8ToCodePage(const QByteArray &utf8) const
{
    Encoder encoder(CodePageName().toLatin1().constData(), QStringConverter::Flag::Stateless);
    return encodeWith(encoder, QString::fromUtf8(utf8), false);
}

CodePage::Decoder CodePage::Encoding::NewDecoder(Decoder::InitialMark mark) const
{
    return Decoder(mark, system, name);
}

CodePage::Decoder CodePage::Encoding::Guessing() const
{
    Decoder d = NewDecoder();
    d.decoder = QStringDecoder(CodePageName().toLatin1().constData());
    d.utf8 = true;
    d.guessing = !CodePageIsUtf8();
    return d;
}

CodePage::Decoder::Decoder()
    : Decoder(InitialMark::Keep, true, {})
{
}

CodePage::Decoder::Decoder(InitialMark mark, bool system, const QByteArray &name)
    : decoder(system ? QStringDecoder(QStringConverter::System) : QStringDecoder(name.constData())),
      dropMark(mark == InitialMark::Drop)
{
    // Qt names the system's encoding "Locale"; on Unix it is UTF-8.
#ifdef Q_OS_UNIX
    utf8 = system || qstrcmp(decoder.name(), "UTF-8") == 0;
#else
    utf8 = qstrcmp(decoder.name(), "UTF-8") == 0;
#endif
}

QString CodePage::Decoder::Finish()
{
    if (held.isEmpty())
        return QString();
    held.clear();
    return QString(QChar::ReplacementCharacter);
}

namespace {

// How many bytes at the end of `data` begin a UTF-8 character that the
// next read may complete.
qsizetype IncompleteTail(const QByteArray &data)
{
    const qsizetype n = data.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const uchar c = uchar(data.at(n - back));
        if ((c & 0xc0) == 0x80)
            continue;  // a continuation byte: look further back
        const qsizetype length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
        return back < length ? back : 0;
    }
    return 0;
}

}

QString CodePage::Decoder::ToWide(const QByteArray &bytes)
{
    if (!utf8)
        return decoder.decode(bytes);
    // Qt's own UTF-8 state loses the byte after a character that one read
    // began and the next one broke off ("\xe2\x82" then "A" gave only
    // U+FFFD). Keep an unfinished character back here instead and decode
    // whole characters only; the result is the same as decoding the whole
    // stream at once.
    // Shared, not copied, when nothing was held back.
    QByteArray data = held.isEmpty() ? bytes : held + bytes;
    const qsizetype keep = IncompleteTail(data);
    held = data.right(keep);
    data.chop(keep);
    if (data.isEmpty())
        return QString();
    // A mark anywhere else is always text.
    QStringDecoder piece(QStringConverter::Utf8,
                         started || !dropMark
                             ? QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom
                             : QStringConverter::Flag::Stateless);
    started = true;
    QString text = piece.decode(data);
    if (!guessing || !piece.hasError())
        return text;
    // Not UTF-8: this read and all that follow are in the code page.
    inCodePage = true;
    utf8 = false;
    return decoder.decode(data + std::exchange(held, {}));
}
