#pragma once

#include "client/ClientSession.h"
#include "core/tls/TlsOptions.h"
#include "protocol/ChatPort.h"
#include "toolkit/TForm.h"
#include "toolkit/TKeyEvent.h"

#include <QTimer>

class TPanel;
class TClientSocket;
class TEdit;
class TButton;
class TMemo;
class TLabel;
class TListBox;
class ServiceBrowser;
class TAddressCompleter;
class DesktopNotifier;
class PassphraseDialog;
class TrustDialog;

// The client window: it shows what its ClientSession says and asks, and
// gives the session what the user does. The session connects to the typed
// address, sends the input line when Enter is released, reconnects by
// itself when the server goes away, gives its name (and the next one when
// that is taken), asks for a passphrase, catches up on what a server that
// keeps the conversation sent meanwhile, and tries TLS where the server
// said it offers it, trusted on first use. The window sets apart private
// lines and those that name its user, dims the history, asks for attention
// when a line arrives while it is not active, lists who is present, and
// offers the servers found on the network.
class TClientF : public TForm
{
    Q_OBJECT

public:
    // port: where it connects when the address names none; tlsPort 0:
    // plain connections only, else TLS where the server at the typed
    // address says it offers it (the port is never assumed); encoding:
    // that of what it sends and reads, empty for the system's.
    explicit TClientF(quint16 port = ChatPort::Default, quint16 tlsPort = TlsOptions::DefaultPort,
                      const QString &encoding = QString());
    ~TClientF() override;

    TPanel *Panel1 = nullptr;
    // The session's connection.
    TClientSocket *ClientSocket1 = nullptr;
    TEdit *Edit1 = nullptr;
    TButton *KonekcijaButton = nullptr;
    TMemo *LogTekst = nullptr;
    TEdit *Unos = nullptr;
    TLabel *Label1 = nullptr;
    ClientSession *Session = nullptr;
    DesktopNotifier *Notifier = nullptr;
    // The questions the session puts to the user.
    PassphraseDialog *PassphraseQuestion = nullptr;
    TrustDialog *TrustQuestion = nullptr;

    void FormCreate(TObject *Sender);
    // A line the session has to show.
    void ClientSocket1Read(const QString &Line, ClientSession::LineKind Kind);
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
    TLabel *SecurityLabel = nullptr;

    // Who is present, beside the log; the button shows or hides it.
    TListBox *PresentList = nullptr;
    TButton *PresentButton = nullptr;

    void PresentButtonClick(TObject *Sender);
    // A name in the list, double-clicked or with Enter: a private line to
    // it is begun in the input line.
    void PresentListActivated(const QString &Name);

    // Every line shown: whether (and how urgently) it asks for attention.
    void LogTekstLineAdded(const QString &Line, ClientSession::LineKind Kind);
    void FormActivate(TObject *Sender);

    // Lines from the server that arrived while the window was not active.
    int Unread = 0;
    // The caption, the window manager and the desktop hear of them at
    // most once in this many milliseconds, however many lines come.
    static constexpr int AttentionMs = 250;

private:
    void sessionConnected(bool byUser);
    void sessionDisconnected();
    void offerOnlyServer();
    void attentionTimer();

    // What the next word to the window manager and the desktop carries:
    // whether a pressing line came, whether this absence was told already,
    // and the line to show (a pressing one before any other).
    QTimer attention;
    bool pressing = false;
    bool alerted = false;
    QString toNotify;
    bool notifyPressing = false;
};
