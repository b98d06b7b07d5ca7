#include "core/net/SocketOutput.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <sys/socket.h>

// A connection's output over a real pair of loopback sockets: the sending
// end with its queue, the receiving end read only when a case says so, so
// the kernel's buffers fill and the queue has to wait for them.
class OutputPair
{
public:
    OutputPair()
    {
        server.listen(QHostAddress::LocalHost, 0);
        receiver.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(10000) || !receiver.waitForConnected(10000))
            return;
        sender = server.nextPendingConnection();
        // Small buffers: a few hundred KiB fill them.
        const int size = 16 * 1024;
        ::setsockopt(int(sender->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(int(receiver.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        receiver.setReadBufferSize(size);
        output = std::make_unique<SocketOutput>(sender, sender, [this] { ++changes; });
    }
    bool Ready() const { return output != nullptr; }
    // Reads on the receiving end until it has bytes in all, or gives up.
    bool ReceiveUntil(qint64 bytes)
    {
        return QTest::qWaitFor([&] {
            received += receiver.readAll();
            return received.size() >= bytes;
        }, 30000);
    }

    QTcpServer server;
    QTcpSocket receiver;
    QTcpSocket *sender = nullptr;
    std::unique_ptr<SocketOutput> output;
    QByteArray received;
    int changes = 0;
};

class tst_output : public QObject
{
    Q_OBJECT

private slots:
    void inOrder_data();
    void inOrder();
    void whatItHolds();
    void peerGoneWhileBlocked();
    void restGoesBeforeClose();
};

namespace {

// Piece number i of a case: small ones are copied, large ones shared.
QByteArray Piece(int i, qsizetype size)
{
    QByteArray piece(size, char('a' + i % 26));
    piece.replace(0, std::min<qsizetype>(8, size), QByteArray::number(i).rightJustified(8, '0').left(size));
    return piece;
}

}

void tst_output::inOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("sharedBy");

    QTest::newRow("small pieces, copied into one tail") << 20000 << 40 << 1;
    QTest::newRow("the size where copying ends") << 5000 << int(SocketOutput::SmallPiece) << 3;
    QTest::newRow("large shared pieces") << 400 << 3000 << 50;
    QTest::newRow("a few pieces larger than the buffers") << 6 << 200000 << 2;
}

// Everything queued comes out once and in order, through a full kernel
// buffer and the writability that follows it, and nothing is left counted.
void tst_output::inOrder()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(int, sharedBy);
    OutputPair pair;
    QVERIFY(pair.Ready());
    QByteArray expected;
    for (int i = 0; i < count; ++i) {
        const QByteArray piece = Piece(i, size);
        pair.output->Queue(piece, sharedBy);
        expected += piece;
        // Now and then a pass of the loop, with the receiver not reading.
        if (i % 1000 == 999)
            QCoreApplication::processEvents();
    }
    QVERIFY(pair.output->Now() != SocketOutput::State::Empty);
    QVERIFY(pair.ReceiveUntil(expected.size()));
    QCOMPARE(pair.received.size(), expected.size());
    QVERIFY(pair.received == expected);
    QTRY_COMPARE(pair.output->Now(), SocketOutput::State::Empty);
    QCOMPARE(pair.output->Unsent(), 0);
    QCOMPARE(pair.output->Held(), 0);
    QCOMPARE(pair.output->Written(), expected.size());
}

// A shared piece costs its share, a copied one twice its bytes; both plus
// their place in the queue, and nothing once written.
void tst_output::whatItHolds()
{
    OutputPair pair;
    QVERIFY(pair.Ready());
    const QByteArray shared(1000, 's');
    pair.output->Queue(shared, 10);
    QCOMPARE(pair.output->Queued(), SocketOutput::PieceOverhead + 100);
    const QByteArray small(20, 'c');
    pair.output->Queue(small, 10);
    QCOMPARE(pair.output->Queued(), 2 * SocketOutput::PieceOverhead + 100 + 40);
    pair.output->Queue(small, 10);
    QCOMPARE(pair.output->Queued(), 2 * SocketOutput::PieceOverhead + 100 + 80);
    QCOMPARE(pair.output->Unsent(), 2 * SocketOutput::PieceOverhead + 1040);
    QCOMPARE(pair.output->Now(), SocketOutput::State::Queued);
    QCOMPARE(pair.changes, 3);
    // Nothing is written inside the pass that queued it.
    QCOMPARE(pair.output->Written(), 0);
    QTRY_COMPARE(pair.output->Now(), SocketOutput::State::Empty);
    QCOMPARE(pair.output->Queued(), 0);
    QCOMPARE(pair.output->Unsent(), 0);
    QVERIFY(pair.ReceiveUntil(1040));
    QCOMPARE(pair.received, shared + small + small);
}

// The peer resets while the queue waits for the kernel: the queue is gone,
// uncounted, and the pass that would have written it finds nothing.
void tst_output::peerGoneWhileBlocked()
{
    OutputPair pair;
    QVERIFY(pair.Ready());
    for (int i = 0; i < 200; ++i)
        pair.output->Queue(Piece(i, 4000), 1);
    QTRY_COMPARE(pair.output->Now(), SocketOutput::State::Blocked);
    QVERIFY(pair.output->Unsent() > 0);
    pair.receiver.abort();
    // Queued again in the same pass the reset arrives in.
    pair.output->Queue(Piece(0, 4000), 1);
    QTRY_VERIFY(pair.sender->state() != QAbstractSocket::ConnectedState);
    QTRY_COMPARE(pair.output->Now(), SocketOutput::State::Empty);
    QCOMPARE(pair.output->Unsent(), 0);
    QCOMPARE(pair.output->Held(), 0);
}

// A graceful close hands what is left to Qt, which sends all of it first.
void tst_output::restGoesBeforeClose()
{
    OutputPair pair;
    QVERIFY(pair.Ready());
    QByteArray expected;
    for (int i = 0; i < 300; ++i) {
        const QByteArray piece = Piece(i, i % 2 ? 30 : 3000);
        pair.output->Queue(piece, 1);
        expected += piece;
    }
    QCoreApplication::processEvents();
    pair.output->FlushBeforeClose();
    QCOMPARE(pair.output->Now(), SocketOutput::State::Empty);
    QCOMPARE(pair.output->Queued(), 0);
    pair.sender->disconnectFromHost();
    QVERIFY(QTest::qWaitFor([&] {
        pair.received += pair.receiver.readAll();
        return pair.receiver.state() == QAbstractSocket::UnconnectedState;
    }, 30000));
    pair.received += pair.receiver.readAll();
    QVERIFY(pair.received == expected);
}

QTEST_GUILESS_MAIN(tst_output)
#include "tst_output.moc"
