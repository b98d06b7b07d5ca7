#include "CodePage.h"

#include <QStringEncoder>

namespace {

struct Selection
{
    bool system = true;
    QByteArray name;
};

Selection &selection()
{
    static Selection s;
    return s;
}

QStringEncoder newEncoder()
{
    const Selection &s = selection();
    if (s.system)
        return QStringEncoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return QStringEncoder(s.name.constData(), QStringConverter::Flag::Stateless);
}

}

bool CodePage::Select(const QString &name)
{
    const QByteArray n = name.toLatin1();
    if (!QStringEncoder(n.constData()).isValid() || !QStringDecoder(n.constData()).isValid())
        return false;
    selection() = Selection{false, n};
    return true;
}

QString CodePage::Name()
{
    const Selection &s = selection();
    if (s.system)
        return QString::fromLatin1(QStringConverter::nameForEncoding(QStringConverter::System));
    return QString::fromLatin1(s.name);
}

QByteArray CodePage::ToAnsi(const QString &text)
{
    // Stateless flag: each message stands alone, nothing carries over.
    QStringEncoder encoder = newEncoder();
    return encoder.encode(text);
}

CodePage::Decoder::Decoder()
    : decoder(selection().system ? QStringDecoder(QStringConverter::System)
                                 : QStringDecoder(selection().name.constData()))
{
}

QString CodePage::Decoder::ToWide(const QByteArray &bytes)
{
    return decoder.decode(bytes);
}
