#include "tests/FakePeer.h"

#include <algorithm>

FakePeer::FakePeer(quint32 number)
    : number(number)
{
}

QByteArray FakePeer::take(qint64 most)
{
    const QByteArray piece = Input.left(std::clamp<qint64>(most, 0, ReadSize));
    Input.remove(0, piece.size());
    return piece;
}

void FakePeer::ReadLines()
{
    splitter.SetLongestWait(LongestWait);
    if (!splitter.Waiting())
        splitter.Feed(decoder.ToWide(take(ReadSize)), ReadEndsLine);
}

QString FakePeer::Unfinished()
{
    return splitter.Finish() + decoder.Finish();
}

QString FakePeer::ReadText(qint64 most)
{
    return decoder.ToWide(take(most));
}

int FakePeer::SendText(const QByteArray &bytes, int)
{
    Sent += bytes;
    return int(bytes.size());
}
