#pragma once

#include <QByteArray>

#include <bitset>

// Takes Telnet (RFC 854/855) out of a connection's byte stream: commands,
// option negotiation and subnegotiations never reach the text. Every option
// is refused (WONT to DO, DONT to WILL), so a telnet client stays in its
// ordinary line mode with local echo; nothing is ever offered, so a peer
// that never negotiates gets no Telnet byte. Each option is refused once:
// a repeated DO or WILL for one already refused gets no second answer, so
// what a peer can make us send is bounded, however much it asks. Holds no
// buffer: a subnegotiation is skipped as it comes, whatever its length.
class TelnetFilter
{
public:
    static constexpr char Iac = char(0xff);

    // The text in bytes; the answers it calls for are appended to answers.
    QByteArray Filter(const QByteArray &bytes, QByteArray &answers);
    // Whether the peer has sent any Telnet command: it speaks Telnet, so a
    // 0xff byte of its text goes to it doubled.
    bool Spoken() const { return spoken; }
    // Option negotiations (WILL, WONT, DO, DONT) seen so far, for pacing a
    // peer that sends more of them than a telnet client would.
    qint64 Commands() const { return commands; }

    // Doubles every 0xff, as Telnet wants a data byte 0xff.
    static QByteArray Escape(const QByteArray &text);

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    State state = State::Data;
    // The verb of the option being read (WILL, WONT, DO, DONT).
    unsigned char verb = 0;
    // The last text byte was CR: a NUL after it only completes it.
    bool afterCr = false;
    bool spoken = false;
    qint64 commands = 0;
    // Options already refused, to a DO and to a WILL.
    std::bitset<256> refusedDo;
    std::bitset<256> refusedWill;
};
