#include "protocol/TelnetFilter.h"

namespace {

enum : unsigned char {
    Se = 240,
    Sb = 250,
    Will = 251,
    Wont = 252,
    Do = 253,
    Dont = 254,
    IacByte = 255,
};

}

QByteArray TelnetFilter::Filter(const QByteArray &bytes, QByteArray &answers)
{
    // Most peers never send IAC: the bytes as they are, shared.
    if (state == State::Data && !bytes.contains(Iac) && !(afterCr && bytes.startsWith('\0'))
        && !bytes.contains(QByteArrayView("\r\0", 2))) {
        if (!bytes.isEmpty())
            afterCr = bytes.back() == '\r';
        return bytes;
    }
    QByteArray text;
    text.reserve(bytes.size());
    const auto data = [&](char c) {
        // CR NUL is a bare CR (RFC 854); the NUL is no text.
        if (c == '\0' && afterCr) {
            afterCr = false;
            return;
        }
        afterCr = c == '\r';
        text.append(c);
    };
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        switch (state) {
        case State::Data:
            if (u == IacByte) {
                state = State::Iac;
                spoken = true;
            } else {
                data(c);
            }
            break;
        case State::Iac:
            if (u == IacByte) {
                data(c);
                state = State::Data;
            } else if (u >= Will && u <= Dont) {
                ++commands;
                verb = u;
                state = State::Option;
            } else if (u == Sb) {
                state = State::Sub;
            } else {
                // IP, AO, AYT, EC, EL, BRK, NOP, DM, GA, ...: nothing to show.
                state = State::Data;
            }
            break;
        case State::Option:
            // Nothing is implemented, so nothing is agreed to; a refusal
            // (WONT, DONT) needs no answer, we are already there.
            if (verb == Do && !refusedDo.test(u)) {
                refusedDo.set(u);
                answers.append(Iac).append(char(Wont)).append(c);
            } else if (verb == Will && !refusedWill.test(u)) {
                refusedWill.set(u);
                answers.append(Iac).append(char(Dont)).append(c);
            }
            state = State::Data;
            break;
        case State::Sub:
            if (u == IacByte)
                state = State::SubIac;
            break;
        case State::SubIac:
            // IAC SE ends it; IAC IAC is a byte of it. Anything else is a
            // broken subnegotiation: RFC 855 leaves it to us, and we end it.
            if (u == Se)
                state = State::Data;
            else if (u == IacByte)
                state = State::Sub;
            else
                state = State::Data;
            break;
        }
    }
    return text;
}

QByteArray TelnetFilter::Escape(const QByteArray &text)
{
    if (!text.contains(Iac))
        return text;
    QByteArray escaped;
    escaped.reserve(text.size() + 16);
    for (const char c : text) {
        escaped.append(c);
        if (c == Iac)
            escaped.append(c);
    }
    return escaped;
}
