#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

// The narrow encoding that chat text has on the wire. The old wire format
// and the client encode and decode with the one encoding a program was
// given (Encoding, a value): the system's narrow-text encoding unless
// another was named at start-up. A server's connection speaks UTF-8 until
// it sends what UTF-8 is not; then the code page: the one named,
// windows-1250 if none was.
namespace CodePage {

// Whether Qt's converter knows the encoding by that name.
bool Known(const QString &name);

// What becomes of a character that the encoding lacks: '?', or whatever
// the converter writes (the old wire format's bytes, kept as they were).
enum class Lacking { Question, AsConverted };
class Decoder;

// Decodes one byte stream. It keeps the state between reads, so a character
// whose bytes arrive in two reads comes out whole with the second one.
class Decoder
{
public:
    // Whether a byte order mark at the very start of the stream is text
    // (kept) or dropped, as the old wire format did.
    enum class InitialMark { Keep, Drop };
    // In the system's encoding.
    Decoder();
    QString ToWide(const QByteArray &bytes);
    // Once the stream has ended: a character it left unfinished, as U+FFFD.
    QString Finish();
    // The stream turned out to be in the code page.
    bool InCodePage() const { return inCodePage; }

private:
    friend class Encoding;
    Decoder(InitialMark mark, bool system, const QByteArray &name);

    QStringDecoder decoder;
    bool guessing = false;
    bool inCodePage = false;
    // UTF-8 is decoded here, not by the decoder's own state (see ToWide).
    bool utf8 = false;
    bool started = false;
    bool dropMark = false;
    QByteArray held;
};

// One program's wire encoding, by value: the system's, or one named.
class Encoding
{
public:
    Encoding() = default;
    // A name Known() knows; an empty one is the system's.
    explicit Encoding(const QString &name);

    // Its name as people know it (UTF-8, not Qt's "Locale").
    QString Name() const;
    // The code page of a server's connections that do not speak UTF-8.
    QString CodePageName() const;
    bool CodePageIsUtf8() const;

    QByteArray ToAnsi(const QString &text, Lacking lacking = Lacking::Question) const;
    // Whole lines of UTF-8 in the code page (a character it lacks as '?').
    QByteArray Utf8ToCodePage(const QByteArray &utf8) const;
    Decoder NewDecoder(Decoder::InitialMark mark = Decoder::InitialMark::Keep) const;
    // A server's connection: UTF-8 until the first bytes that are not valid
    // UTF-8, which (with the rest of that read) and all that follows are
    // decoded in the code page.
    Decoder Guessing() const;

private:
    bool system = true;
    QByteArray name;
};

}
