#pragma once

#include "protocol/ChatPort.h"
#include "core/tls/TlsOptions.h"
#include "protocol/ChatRoster.h"
#include "toolkit/TForm.h"
#include "toolkit/TKeyEvent.h"

#include <QHash>
#include <QList>
#include <QTimer>

#include <utility>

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
class TTimer;
class DesktopNotifier;
class PassphraseDialog;
class PassphraseKeyring;
class TrustDialog;

// The client window: connects to the typed address, sends the input line
// when Enter is released and shows everything the server relays. It also
// logs the connection's state, reconnects by itself when the server goes
// away, asks for attention when a line arrives while it is not active,
// gives its name to a server that speaks lines and lists who is present,
// and offers the servers found on the network. From a server that keeps
// the conversation it shows what was said before (dimmed, with its time)
// and, after a reconnect, what it missed, each line once. Private lines and
// lines that name its user are set apart and ask for attention anew; a
// name taken on the server is tried again as "NAME (2)" and on. A server
// that says it offers TLS (in its announcement, in its plain port's
// refusal, or by a pin made through the same address) is connected
// encrypted and trusted on first use, as ssh does: its fingerprint is
// asked about once and remembered; a different one later, or no TLS from
// it any more, is refused.
class TClientF : public TForm
{
    Q_OBJECT

public:
    // port: where it connects when the address names none; tlsPort 0:
    // plain connections only, else TLS where the server at the typed
    // address says it offers it (the port is never assumed).
    explicit TClientF(quint16 port = ChatPort::Default, quint16 tlsPort = TlsOptions::DefaultPort);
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
    // A server that asks for a passphrase: the window asks the user (or
    // the keyring, where the user let it keep one).
    PassphraseDialog *LozinkaDijalog = nullptr;
    PassphraseKeyring *Kljucevi = nullptr;

    void FormCreate(TObject *Sender);
    void ClientSocket1Read(TObject *Sender, TCustomWinSocket *Socket);
    void UnosKeyUp(TObject *Sender, WORD &Key, TShiftState Shift);
    void KonekcijaButtonClick(TObject *Sender);

    // The servers on the network, offered in Edit1 while the window is open.
    ServiceBrowser *ServerBrowser = nullptr;
    TAddressCompleter *ServerList = nullptr;

    void ServerBrowserFound(const QString &Name, const QString &Host, quint16 Port, const QString &Fingerprint,
                            quint16 TlsPort);
    void ServerBrowserLost(const QString &Name);

    // "šifrovano" or "nešifrovano" while connected; the fingerprint in its
    // tool tip.
    TLabel *ZastitaLabel = nullptr;
    // The question about a server seen for the first time over TLS.
    TrustDialog *Pitanje = nullptr;
    void ClientSocket1Certificate(TObject *Sender, const QString &Fingerprint);
    void PitanjeAnswered(bool Veruje);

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
    // A name in the list, double-clicked or with Enter: a private line to
    // it is begun in the input line.
    void PrisutniListaActivated(const QString &Ime);

    void KonekcijaButtonAfterClick(TObject *Sender);
    void ClientSocket1Error(TObject *Sender, const QString &Message, bool &Handled);
    void PonovnoPovezivanjeTimer(TObject *Sender);
    void LogTekstLineAdded(const QString &Line);
    void FormActivate(TObject *Sender);

    // What is kept of a line from the server, in characters: one that has
    // not ended when it passes this is shown cut, and the rest dropped.
    static constexpr qsizetype NajduziRed = 1024 * 1024;
    // Reconnect delays: 1, 2, 4 ... seconds, at most this many.
    static constexpr int NajduzeCekanje = 30;
    // Lines from the server that arrived while the window was not active.
    int Neprocitano = 0;
    // The caption, the window manager and the desktop hear of them at
    // most once in this many milliseconds, however many lines come.
    static constexpr int PaznjaMs = 250;
    // Names tried after the remembered one is taken: "Ana (2)" and on.
    static constexpr int NajviseImena = 20;
    // The dimmed line between the history and what is said now.
    static const QString KrajIstorije;

private:
    void PripremiVezu();
    void Poveri(const QString &Otisak);
    void OfferOnlyServer();
    void PrikaziPrisutne();
    void ZapisiStanje(const QString &Tekst);
    QString ZakaziPokusaj();
    bool OwnNumberLine(const QString &Line) const;
    bool OwnLine(const QString &Line);
    void PosaljiRed(const QString &Red);
    bool SacuvaniRed(QString &Red);
    void PrikaziIstoriju(qint64 VremeMs, const QString &Red);
    void PrikaziRed(const QString &Red);
    bool Pominje(const QString &Red) const;
    bool ImeZauzeto(const QString &Red);
    void ImePotvrdjeno(const QString &Ime);
    void PaznjaTimer();
    // Says the first words of a connection: a catch-up, its name. Again
    // once a passphrase let it in, since what it said before reached
    // nobody.
    void TraziPropusteno();
    void Predstavi();
    bool LozinkaRed(const QString &Red);
    void SamoTlsRed(const QString &Red);
    void PitajLozinku(const QString &Zasto);
    void PosaljiLozinku(const QString &Lozinka, bool IzKljuceva);
    void LozinkaUneta(const QString &Lozinka, bool Zapamti);
    void LozinkaNadjena(const QString &Server, const QString &Lozinka, const QString &Zasto);
    void LozinkaZapamcena(const QString &Server, const QString &Zasto);

    // Whether the connect under way was started by the timer, not a click.
    bool Automatski = false;
    int Pokusaj = 0;
    bool pisemStanje = false;
    // Set while a line this client sent is added to the log.
    bool svojRed = false;
    // Set while the history is added: it asks for no attention.
    bool pisemIstoriju = false;
    // Set while a private line to this client, or one that mentions its
    // name, is added: it asks for attention even when others would not.
    bool hitanRed = false;
    // What the next word to the window manager and the desktop carries:
    // whether a pressing line came, whether this absence was told already,
    // and the line to show (a pressing one before any other).
    QTimer paznja;
    bool hitno = false;
    bool upozoren = false;
    QString zaObavestenje;
    bool obavestenjeHitno = false;
    // The name given on connecting (the remembered one, or after it was
    // taken "Ana (2)" and on), until the server confirms one.
    QString zapamcenoIme;
    QString trazenoIme;
    int pokusajImena = 0;
    // What the window knows of a server ("host:port") that keeps the
    // conversation, for as long as it is open.
    struct Istorija
    {
        // The highest message number shown from it.
        qint64 PoslednjaPoruka = 0;
        // It has closed a history ("kraj istorije"): it asks for what came
        // after PoslednjaPoruka on connecting.
        bool Cuva = false;
    };
    QHash<QString, Istorija> Istorije;
    // Of this connection: its server's entry in Istorije (looked up once,
    // not for every line: only a connect adds one, and takes the pointer
    // anew), whether "/posle" went out, and whether a line of history was
    // shown since the last "kraj istorije".
    Istorija *ovaIstorija = nullptr;
    bool poslePoslato = false;
    // The number this connection asked after, until its history ended, and
    // the kept lines it was sent at or below it (time, line): seen before,
    // unless the history ends below that number, when the server numbers
    // anew (a new file) and they are what was said there since.
    qint64 trazenoPosle = -1;
    QList<std::pair<qint64, QString>> ispodTrazenog;
    bool istorijaPrikazana = false;
    // The prefix ("N: ") the server put before what was last sent when it
    // came back: the lines of this connection.
    QString svojPrefiks;
    // The passphrase of the server this window is connected to, for its
    // reconnects, in memory only; whether one went out and no answer came
    // yet, whether the keyring gave it, whether the user asked to keep it,
    // and whether the keyring is known not to answer.
    QString lozinkaServer;
    QString lozinka;
    bool lozinkaPoslata = false;
    // The server asked for it and has not let this window in yet.
    bool napolju = false;
    bool lozinkaIzKljuceva = false;
    bool zapamtiLozinku = false;
    bool bezKljuceva = false;
    // 0: plain connections only.
    quint16 tlsPort = TlsOptions::DefaultPort;
    // What the network announces of each server found, by name.
    struct Objava
    {
        QString Host;
        quint16 Port = 0;
        QString Otisak;
        quint16 TlsPort = 0;
    };
    QHash<QString, Objava> Objave;
    // The TLS port a server's plain port named when it refused a plain
    // connection, by that plain "host:port".
    QHash<QString, quint16> SamoTls;
    // Of the connect under way: its server's pin ("host:tlsport"), the
    // typed address it stands for ("host:port"), and the fingerprint the
    // network announced for it.
    QString kljuc;
    QString adresaKljuc;
    QString objavljenOtisak;
};
