#pragma once

#include "ChatRoom.h"
#include "TForm.h"

class TPanel;
class TServerSocket;
class TTimer;
class TLabel;
class TMemo;
class TCustomWinSocket;
class ServiceAnnouncer;

// The server window: listens, logs every connection event and read, and
// relays each one to every connection.
class TServerF : public TForm
{
    Q_OBJECT

public:
    TServerF();
    ~TServerF() override;

    TPanel *Panel1 = nullptr;
    TServerSocket *ServerDsk = nullptr;
    TTimer *Timer1 = nullptr;
    TLabel *AdresaLabel = nullptr;
    TMemo *LogTekst = nullptr;
    // Tells the network where this server is (DNS-SD).
    ServiceAnnouncer *Announcer = nullptr;

    void ServerDskClientRead(TObject *Sender, TCustomWinSocket *Socket);
    void ServerDskClientConnect(TObject *Sender, TCustomWinSocket *Socket);
    void ServerDskClientDisconnect(TObject *Sender, TCustomWinSocket *Socket);
    void Timer1Timer(TObject *Sender);

    void UpisISlanjeLoga(const QString &Tekst);
    // A line whose log text shows the sender's name.
    void UpisISlanjeLoga(const ChatRoom::Line &Linija);
    void UpisISlanjeLoga(const QList<ChatRoom::Line> &Linije);

    // Names, greetings and the cutting of reads into lines.
    ChatRoom *Soba = nullptr;
};
