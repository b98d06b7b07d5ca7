// What a peer sends through the Telnet filter, in arbitrary reads: the
// text and the answers are the same however TCP cut the stream, the text
// never holds more than was sent, every answer is a refusal, and text that
// was escaped for Telnet comes back as it was.
//
// Input: byte 0 says how the rest is cut into reads; the rest is the stream.

#include "protocol/TelnetFilter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_telnet: %s\n", what);
        std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned cut = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    TelnetFilter whole;
    QByteArray wholeAnswers;
    const QByteArray wholeText = whole.Filter(bytes, wholeAnswers);

    TelnetFilter pieces;
    QByteArray text, answers;
    unsigned step = cut;
    for (qsizetype at = 0; at < bytes.size();) {
        step = step * 1103515245u + 12345u;
        const qsizetype n = 1 + qsizetype((step >> 16) % 37);
        text += pieces.Filter(bytes.mid(at, n), answers);
        at += n;
    }
    Check(text == wholeText, "text depends on how the stream was cut");
    Check(answers == wholeAnswers, "answers depend on how the stream was cut");
    Check(pieces.Spoken() == whole.Spoken(), "Telnet spoken depends on how the stream was cut");
    Check(text.size() <= bytes.size(), "more text than bytes");
    Check(whole.Spoken() || !bytes.contains('\xff'), "IAC not noticed");
    Check(answers.size() % 3 == 0, "an answer that is not three bytes");
    for (qsizetype i = 0; i < answers.size(); i += 3)
        Check(answers.at(i) == '\xff' && (answers.at(i + 1) == '\xfc' || answers.at(i + 1) == '\xfe'),
              "an answer that is not a refusal");

    // Escaped, the bytes are all text again (a CR NUL is a CR).
    QByteArray escapedAnswers;
    const QByteArray back = TelnetFilter().Filter(TelnetFilter::Escape(bytes), escapedAnswers);
    QByteArray expected = bytes;
    expected.replace(QByteArrayView("\r\0", 2), QByteArrayView("\r"));
    Check(back == expected, "escaped text did not come back");
    Check(escapedAnswers.isEmpty(), "escaped text was answered");
    return 0;
}
