// Bytes from the network through everything the server does with them
// before they are sent on or shown: the per-connection decoder fed in
// arbitrary pieces, the cutting into lines, the relay line with its
// controls shown, the wire encoding and the log's one-line form; then the
// relayed bytes through a client's cutting into lines and its list of who
// is present.
//
// Input: byte 0 picks the wire encoding (its high bit: the old wire
// format, a relay line per read), byte 1 how the rest is cut into reads;
// the rest is what a peer sent.

#include "protocol/ChatRoster.h"
#include "protocol/CodePage.h"
#include "protocol/LineSplitter.h"
#include "core/log/LogLine.h"
#include "protocol/PrintableText.h"
#include "protocol/RelayLine.h"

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
    const char *encoding = Encodings[(data[0] & 0x7f) % (sizeof Encodings / sizeof *Encodings)];
    const bool legacy = (data[0] & 0x80) != 0;
    const auto mark = legacy ? CodePage::Decoder::InitialMark::Drop : CodePage::Decoder::InitialMark::Keep;
    if (!CodePage::Known(QString::fromLatin1(encoding)))
        return 0;
    const CodePage::Encoding selected(QString::fromLatin1(encoding));
    const unsigned cut = data[1];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // One stream in pieces, as the reads gave them.
    CodePage::Decoder pieces = selected.NewDecoder(mark);
    LineSplitter splitter;
    QString joined;
    QString joinedLines;
    QByteArray relayed;
    QStringList relayedLines;
    qsizetype at = 0;
    unsigned step = cut;
    const QString number = QString::number(cut);
    const auto control = [](char16_t u) { return (u < 0x20 && u != u'\t') || (u >= 0x7f && u < 0xa0); };
    const auto relay = [&](const QString &text) {
        // As the relay does it: the old format as it came, a line with its
        // controls shown.
        const QString line = RelayLine::Text(number, legacy ? text : PrintableText(text));
        Check(line.startsWith(number + QStringLiteral(": ")), "relay line prefix");
        QByteArray wire = selected.ToAnsi(line);
        Check(wire.size() >= line.size() / 2, "encoded line too short");
        if (!legacy) {
            // Its own line end is the only one: nothing the peer sent starts
            // a line that is not its own.
            Check(!wire.contains('\n') && !wire.contains('\r'), "line break inside a relay line");
            for (const QChar c : line) {
                Check(!control(c.unicode()), "control character in a relay line");
                Check(c != QChar::LineSeparator && c != QChar::ParagraphSeparator, "separator in a relay line");
            }
            // Nor in its bytes, whatever the encoding lacks.
            for (const char b : wire)
                Check((uchar(b) >= 0x20 || b == '\t') && b != 0x7f, "control byte in a relay line");
            // What a client decodes of it.
            relayedLines.append(selected.NewDecoder(mark).ToWide(wire));
            wire += RelayLine::End;
        }
        relayed += wire;

        // One line in the log, whatever it held.
        const QString logged = LogLine(line);
        for (const QChar c : logged) {
            Check(!control(c.unicode()), "control character in a log line");
            Check(c != QChar::LineSeparator && c != QChar::ParagraphSeparator, "separator in a log line");
            Check(c != QChar(0xfdd0) && c != QChar(0xfdd1), "frame mark in a log line");
        }
        Check(logged.size() <= line.size(), "log line longer than the line");
    };
    while (at < bytes.size()) {
        step = step * 1103515245u + 12345u;
        const qsizetype n = qMin<qsizetype>(bytes.size() - at, 1 + qsizetype((step >> 16) % 64));
        const QString text = pieces.ToWide(bytes.mid(at, n));
        at += n;
        joined += text;
        if (legacy) {
            if (!text.isEmpty())
                relay(text);
            continue;
        }
        for (const QString &line : splitter.Split(text)) {
            joinedLines += line;
            relay(line);
        }
    }
    const QString rest = pieces.Finish();
    Check(rest.isEmpty() || rest == QString(QChar::ReplacementCharacter), "unfinished character");
    Check(splitter.Finish().isEmpty(), "a read left a line unfinished");

    // The cut into reads does not change the text, nor (but for the line
    // ends) the lines.
    CodePage::Decoder whole = selected.NewDecoder(mark);
    const QString text = whole.ToWide(bytes);
    Check(text == joined, "text depends on how the reads were cut");
    if (!legacy) {
        QString unbroken = text;
        unbroken.remove(u'\r').remove(u'\n').remove(QChar::LineSeparator).remove(QChar::ParagraphSeparator);
        Check(joinedLines == unbroken, "lines lost or gained text");

        // A client, whatever its reads, gets back exactly the relay lines.
        CodePage::Decoder client = selected.NewDecoder(mark);
        LineSplitter clientLines(LineSplitter::Ends::LfCr);
        ChatRoster roster;
        QStringList got;
        qsizetype from = 0;
        while (from < relayed.size()) {
            step = step * 1103515245u + 12345u;
            const qsizetype n = qMin<qsizetype>(relayed.size() - from, 1 + qsizetype((step >> 16) % 97));
            for (const QString &line : clientLines.Split(client.ToWide(relayed.mid(from, n)), false)) {
                got.append(line);
                roster.Take(line);
                Check(RelayLine::Pieces(line) == QStringList{line}, "a relay line the client cuts again");
            }
            from += n;
        }
        Check(clientLines.Finish().isEmpty(), "relay stream does not end with a line end");
        Check(got == relayedLines, "client lines differ from relay lines");
        Check(roster.Present().isEmpty(), "a peer's text changed who is present");
    }

    // Re-encoding what was decoded is stable: a second trip changes nothing.
    const QByteArray once = selected.ToAnsi(joined);
    CodePage::Decoder again = selected.NewDecoder(mark);
    Check(selected.ToAnsi(again.ToWide(once)) == once, "re-encoding is not stable");
    // Valid text crosses byte for byte.
    if (selected.Name() == QLatin1String("UTF-8") && !legacy && QString::fromUtf8(bytes).toUtf8() == bytes)
        Check(once == bytes, "valid UTF-8 changed on the way");
    return 0;
}
