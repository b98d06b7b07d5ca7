// Bytes from the network through everything the server does with them
// before they are sent on or shown: the per-connection decoder fed in
// arbitrary pieces, the relay line, the wire encoding and the printable
// form of the log.
//
// Input: byte 0 picks the wire encoding, byte 1 how the rest is cut into
// reads; the rest is what a peer sent.

#include "CodePage.h"
#include "PrintableText.h"
#include "RelayLine.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

const char *const Encodings[] = {"UTF-8", "windows-1250", "ISO-8859-2", "ISO-8859-1"};

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_relay: %s\n", what);
        std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *encoding = Encodings[data[0] % (sizeof Encodings / sizeof *Encodings)];
    static QString selected;
    if (selected != QLatin1String(encoding)) {
        if (!CodePage::Select(QString::fromLatin1(encoding)))
            return 0;
        selected = QString::fromLatin1(encoding);
    }
    const unsigned cut = data[1];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // One stream in pieces, as the reads gave them.
    CodePage::Decoder pieces;
    QString joined;
    qsizetype at = 0;
    unsigned step = cut;
    while (at < bytes.size()) {
        step = step * 1103515245u + 12345u;
        const qsizetype n = qMin<qsizetype>(bytes.size() - at, 1 + qsizetype((step >> 16) % 64));
        const QString text = pieces.ToWide(bytes.mid(at, n));
        at += n;
        const QString line = RelayLine::Text(RelayLine::Number(step), text);
        Check(line.startsWith(QString::number(step) + QStringLiteral(": ")), "relay line prefix");

        const QByteArray wire = CodePage::ToAnsi(line);
        Check(wire.size() >= line.size() / 2, "encoded line too short");

        const QString shown = PrintableText(line);
        for (const QChar c : shown) {
            const char16_t u = c.unicode();
            Check(u >= 0x20 || u == u'\t' || u == u'\n', "control character in printable text");
            Check(u < 0x7f || u >= 0xa0, "DEL or C1 control in printable text");
        }
        Check(shown.size() <= line.size(), "printable text longer than the line");
        joined += text;
    }

    // The cut into reads does not change the text.
    CodePage::Decoder whole;
    Check(whole.ToWide(bytes) == joined, "text depends on how the reads were cut");

    // Re-encoding what was decoded is stable: a second trip changes nothing.
    const QByteArray once = CodePage::ToAnsi(joined);
    CodePage::Decoder again;
    Check(CodePage::ToAnsi(again.ToWide(once)) == once, "re-encoding is not stable");
    // Valid text crosses byte for byte.
    if (selected == QLatin1String("UTF-8") && QString::fromUtf8(bytes).toUtf8() == bytes)
        Check(once == bytes, "valid UTF-8 changed on the way");
    return 0;
}
