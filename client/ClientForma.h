#pragma once

#include "TForm.h"

class TPanel;
class TClientSocket;
class TEdit;
class TButton;
class TMemo;
class TLabel;
class TCustomWinSocket;
class TTimer;
class DesktopNotifier;

// The client window: connects to the typed address, sends the input line
// when Enter is released and shows everything the server relays. It also
// logs the connection's state, reconnects by itself when the server goes
// away, and asks for attention when a line arrives while it is not active.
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
    // Tries the server again after it went away.
    TTimer *PonovnoPovezivanje = nullptr;
    DesktopNotifier *Obavestenja = nullptr;

    void FormCreate(TObject *Sender);
    void ClientSocket1Read(TObject *Sender, TCustomWinSocket *Socket);
    void UnosKeyUp(TObject *Sender, WORD &Key, TShiftState Shift);
    void KonekcijaButtonClick(TObject *Sender);

    void KonekcijaButtonAfterClick(TObject *Sender);
    void ClientSocket1Connect(TObject *Sender, TCustomWinSocket *Socket);
    void ClientSocket1Disconnect(TObject *Sender, TCustomWinSocket *Socket);
    void ClientSocket1Error(TObject *Sender, const QString &Message, bool &Handled);
    void PonovnoPovezivanjeTimer(TObject *Sender);
    void LogTekstLineAdded(const QString &Line);
    void FormActivate(TObject *Sender);

    // Reconnect delays: 1, 2, 4 ... seconds, at most this many.
    static constexpr int NajduzeCekanje = 30;
    // Lines from the server that arrived while the window was not active.
    int Neprocitano = 0;

private:
    void ZapisiStanje(const QString &Tekst);
    QString ZakaziPokusaj();
    bool OwnLine(const QString &Line);

    // Whether the connect under way was started by the timer, not a click.
    bool Automatski = false;
    int Pokusaj = 0;
    bool pisemStanje = false;
    // What was last sent, and the prefix ("N: ") the server put before it
    // when it came back: the lines of this connection.
    QString poslednjePoslato;
    QString svojPrefiks;
};
