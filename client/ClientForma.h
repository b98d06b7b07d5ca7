#pragma once

#include "ChatRoster.h"
#include "TForm.h"

class TPanel;
class TClientSocket;
class TEdit;
class TButton;
class TMemo;
class TLabel;
class TListBox;
class TCustomWinSocket;
class ServiceBrowser;
class TAddressCompleter;

// The client window: connects to the typed address, sends the input line
// when Enter is released and shows everything the server relays.
class TClientF : public TForm
{
    Q_OBJECT

public:
    TClientF();
    ~TClientF() override;

    TPanel *Panel1 = nullptr;
    TClientSocket *ClientSocket1 = nullptr;
    TEdit *Edit1 = nullptr;
    TButton *KonekcijaButton = nullptr;
    TMemo *LogTekst = nullptr;
    TEdit *Unos = nullptr;
    TLabel *Label1 = nullptr;

    void FormCreate(TObject *Sender);
    void ClientSocket1Read(TObject *Sender, TCustomWinSocket *Socket);
    void UnosKeyUp(TObject *Sender, WORD &Key, TShiftState Shift);
    void KonekcijaButtonClick(TObject *Sender);

    // The servers on the network, offered in Edit1 while the window is open.
    ServiceBrowser *ServerBrowser = nullptr;
    TAddressCompleter *ServerList = nullptr;

    void ServerBrowserFound(const QString &Name, const QString &Host, quint16 Port);
    void ServerBrowserLost(const QString &Name);

    // Who is present, beside the log; the button shows or hides it.
    TListBox *PrisutniLista = nullptr;
    TButton *PrisutniButton = nullptr;
    // The server's notices so far on this connection.
    ChatRoster Prisutni;
    // Known from the first read: whether the server ends its lines (and
    // so knows names) or relays every read as it came.
    bool ServerPoznat = false;
    bool ServerLinije = false;

    void ClientSocket1Connect(TObject *Sender, TCustomWinSocket *Socket);
    void ClientSocket1Disconnect(TObject *Sender, TCustomWinSocket *Socket);
    void PrisutniButtonClick(TObject *Sender);

private:
    void OfferOnlyServer();
    void PrikaziPrisutne();
};
