#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

// The narrow encoding that chat text has on the wire. Every message is
// encoded and decoded with the one encoding selected here: the system's
// narrow-text encoding unless another was chosen at start-up.
namespace CodePage {

// Selects the wire encoding by name; false (and no change) for a name that
// Qt's converter does not know.
bool Select(const QString &name);
QString Name();

// A character that the encoding lacks becomes '?' (but under the old wire
// format, whose bytes stay what they were).
QByteArray ToAnsi(const QString &text);

// Decodes one byte stream. It keeps the state between reads, so a character
// whose bytes arrive in two reads comes out whole with the second one.
class Decoder
{
public:
    // Whether a byte order mark at the very start of the stream is text
    // (kept) or dropped, as the old wire format did.
    enum class InitialMark { Keep, Drop };
    Decoder();
    explicit Decoder(InitialMark mark);
    QString ToWide(const QByteArray &bytes);
    // Once the stream has ended: a character it left unfinished, as U+FFFD.
    QString Finish();

private:
    QStringDecoder decoder;
    // UTF-8 is decoded here, not by the decoder's own state (see ToWide).
    bool utf8 = false;
    bool started = false;
    bool dropMark = false;
    QByteArray held;
};

}
