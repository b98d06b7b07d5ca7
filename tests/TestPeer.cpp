#include "TestPeer.h"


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
