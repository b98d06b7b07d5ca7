/*
 * Meets a server from outside: over loopback, through its printed output, its files and its
 * process status. Received and Disconnected follow the socket's signals. A test must therefore let
 * events run before it looks at them.
 */
#include "tests/TestPeer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

TestPeer::TestPeer()
{
    connect(&socket, &QTcpSocket::readyRead, this, [this] { Received += socket.readAll(); });
    connect(&socket, &QTcpSocket::disconnected, this, [this] { Disconnected = true; });
}

bool TestPeer::Connect(quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(10000);
}

void TestPeer::Send(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

RefusingPort::RefusingPort()
{
    holder.bind(QHostAddress::LocalHost, 0);
    port = holder.localPort();
}

bool WaitForListeningPort(const std::function<QByteArray()> &output, quint16 &port)
{
    static const QRegularExpression line(QStringLiteral("^Adresa: [0-9.]+ port:(\\d+)$"),
                                         QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    // Each poll searches the output afresh, so output() has to return the whole line at once, not
    // split between calls.
    if (!QTest::qWaitFor([&] { return (match = line.match(QString::fromUtf8(output()))).hasMatch(); }, 20000))
        return false;
    port = quint16(match.captured(1).toUInt());
    return port != 0;
}

bool HistoryFileHolds(const QString &file, const QByteArray &text)
{
    // A new line may so far be in the write-ahead log alone; a file that cannot be opened is
    // passed over.
    for (const QString &name : {file, file + QStringLiteral("-wal")}) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
    }
    return false;
}

qint64 ResidentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // "VmRSS: 1234 kB" gives 1234.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QByteArrayList TestPeer::Lines() const
{
    QByteArrayList lines = Received.split('\n');
    // What follows the last LF is unfinished: "a\r\nb" gives just "a". Empty input still splits
    // into one item, so there is one to remove.
    lines.removeLast();
    for (QByteArray &line : lines)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return lines;
}
