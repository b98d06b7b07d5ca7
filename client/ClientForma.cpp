/*
 * Builds the chat window and carries what happens both ways between its widgets and a
 * ClientSession. The constructor makes the widgets, the session, the two question dialogs and the
 * network browser and connects them; from then on events drive the code. Lines from the session go
 * to the log and then to the attention logic, which gathers them under a timer while the window is
 * inactive and forgets them once it is activated. Servers found on the network reach both the
 * session and the address field.
 */
#include "client/ClientForma.h"

#include "client/ChatSettings.h"
#include "client/DesktopNotifier.h"
#include "client/PassphraseDialog.h"
#include "client/TAddressCompleter.h"
#include "client/TrustDialog.h"
#include "core/discovery/ServiceBrowser.h"
#include "core/net/TClientSocket.h"
#include "protocol/ChatCommand.h"
#include "toolkit/TButton.h"
#include "toolkit/TEdit.h"
#include "toolkit/TLabel.h"
#include "toolkit/TListBox.h"
#include "toolkit/TMemo.h"
#include "toolkit/TPanel.h"

TClientF::TClientF(quint16 port, quint16 tlsPort, const QString &encoding)
{
    SetCaption(tr("Chat client", "window title"));
    SetClientSize(488, 263);
    SetDesignPosition(23, 101);
    SetDesignFont(QStringLiteral("Microsoft Sans Serif"), -11);
    OnCreate = Bind(this, &TClientF::FormCreate);
    OnActivate = Bind(this, &TClientF::FormActivate);
    CloseOnShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    Panel1 = new TPanel(this);
    AlignTop(Panel1, 33);

    Label1 = new TLabel(Panel1);
    Label1->SetBounds(16, 14, 74, 13);
    Label1->SetCaption(tr("Adresa servera:"));

    Edit1 = new TEdit(Panel1);
    Edit1->SetBounds(101, 6, 121, 21);

    KonekcijaButton = new TButton(Panel1);
    KonekcijaButton->SetBounds(240, 2, 75, 25);
    KonekcijaButton->SetCaption(tr("Konekcija", "button: connect or disconnect"));
    KonekcijaButton->OnClick = Bind(this, &TClientF::KonekcijaButtonClick);

    LogTekst = new TMemo(this);
    AlignClient(LogTekst);
    LogTekst->SetReadOnly(true);
    LogTekst->SetScrollBars(ssVertical);
    LogTekst->SetTimeStamps(true);

    PresentList = new TListBox(this);
    AlignRight(PresentList, 110);
    PresentList->SetVisible(ChatSettings::ShowPresent());

    SecurityLabel = new TLabel(Panel1);
    SecurityLabel->SetBounds(320, 10, 78, 13);

    PresentButton = new TButton(Panel1);
    PresentButton->SetBounds(400, 2, 75, 25);
    PresentButton->SetCaption(tr("Prisutni", "button: shows the list of who is here"));
    PresentButton->setCheckable(true);
    // PresentButtonClick copies the button's state to the list, so the two have to start out
    // equal; otherwise the first click could seem to do nothing.
    PresentButton->setChecked(PresentList->Visible());
    PresentButton->OnClick = Bind(this, &TClientF::PresentButtonClick);
    // A double click or Enter, so it takes the focus as the input does.
    PresentList->setFocusPolicy(Qt::StrongFocus);
    connect(PresentList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { PresentListActivated(item->text()); });

    Unos = new TEdit(this);
    AlignBottom(Unos, 21);
    Unos->OnKeyUp = Bind(this, &TClientF::UnosKeyUp);

    setTabOrder(Edit1, KonekcijaButton);
    setTabOrder(KonekcijaButton, LogTekst);
    setTabOrder(LogTekst, Unos);
    setTabOrder(Unos, PresentList);

    Session = new ClientSession(ClientOptions{port, tlsPort, CodePage::Encoding(encoding)}, this);
    // Made by the session's constructor, with the session as its parent; the window only borrows
    // it.
    ClientSocket1 = Session->Socket;
    connect(Session, &ClientSession::LineShown, this, &TClientF::ClientSocket1Read);
    connect(Session, &ClientSession::Connected, this, &TClientF::sessionConnected);
    connect(Session, &ClientSession::Disconnected, this, &TClientF::sessionDisconnected);
    connect(Session, &ClientSession::PresentChanged, this,
            [this](const QStringList &names) { PresentList->SetItems(names); });

    TrustQuestion = new TrustDialog(this);
    // AnswerTrust ignores an answer when the socket is no longer waiting for one, so a late click
    // changes nothing.
    connect(TrustQuestion, &TrustDialog::Answered, Session, &ClientSession::AnswerTrust);
    connect(Session, &ClientSession::TrustAsked, TrustQuestion, &TrustDialog::Ask);
    // The server asked about has gone: so has the question.
    connect(Session, &ClientSession::ConnectFailed, TrustQuestion, &TrustDialog::Cancel);

    PassphraseQuestion = new PassphraseDialog(this);
    connect(PassphraseQuestion, &PassphraseDialog::Given, Session, &ClientSession::GivePassphrase);
    connect(PassphraseQuestion, &PassphraseDialog::Refused, Session, &ClientSession::RefusePassphrase);
    connect(Session, &ClientSession::PassphraseAsked, PassphraseQuestion, &PassphraseDialog::Ask);
    connect(Session, &ClientSession::PassphraseAccepted, PassphraseQuestion, &QWidget::hide);

    ServerList = new TAddressCompleter(Edit1);
    ServerBrowser = new ServiceBrowser(this);
    connect(ServerBrowser, &ServiceBrowser::Found, this, &TClientF::ServerBrowserFound);
    connect(ServerBrowser, &ServiceBrowser::Lost, this, &TClientF::ServerBrowserLost);

    Notifier = new DesktopNotifier(this);
    attention.setSingleShot(true);
    attention.setInterval(AttentionMs);
    connect(&attention, &QTimer::timeout, this, &TClientF::attentionTimer);

    // Kept last: FormCreate, bound to OnCreate above, uses Edit1 and ClientSocket1, which have to
    // exist by then.
    DoCreate();
}

TClientF::~TClientF() = default;

void TClientF::FormCreate(TObject *)
{
    // The session's constructor has already put the remembered address here.
    Edit1->SetText(ClientSocket1->Address);
}

void TClientF::ClientSocket1Read(const QString &Line, ClientSession::LineKind Kind)
{
    using LineKind = ClientSession::LineKind;
    // There is no default: a kind without a case here would still reach LogTekstLineAdded but
    // would be missing from the log.
    switch (Kind) {
    case LineKind::History:
        LogTekst->Lines.AddDimmed(Line);
        break;
    case LineKind::OwnPrivate:
    case LineKind::PeerPrivate:
        LogTekst->Lines.AddPrivate(Line);
        break;
    case LineKind::Mention:
        LogTekst->Lines.AddHighlighted(Line);
        break;
    case LineKind::State:
    case LineKind::Own:
    case LineKind::Peer:
        LogTekst->Lines.Add(Line);
        break;
    }
    LogTekstLineAdded(Line, Kind);
}

void TClientF::PresentListActivated(const QString &Name)
{
    // The command is built with an empty text for the user to complete, and takes the place of
    // what was in the input line.
    Unos->SetText(ChatCommand::Private(Name, QString()));
    Unos->setFocus();
}

void TClientF::UnosKeyUp(TObject *, WORD &Key, TShiftState)
{
    if (Key != 13)
        return;
    Session->Send(Unos->Text());
    Unos->SetText(QString());
}

void TClientF::KonekcijaButtonClick(TObject *)
{
    // Set before Toggle, which works out the host, port and TLS rules from it when it connects.
    // During the wait for an automatic reconnect, a click thus takes over with the address typed
    // now; while connected, it disconnects.
    ClientSocket1->Address = Edit1->Text();
    Session->Toggle();
}

void TClientF::ServerBrowserFound(const QString &Name, const QString &Host, quint16 Port, const QString &Fingerprint,
                                  quint16 TlsPort)
{
    // The session hears of the server before the field offers it, so a connect to the offered
    // address finds the announced TLS port and fingerprint. They are matched by host and port:
    // host "server" with port 5000 is offered as "server:5000".
    Session->Announce(Name, Host, Port, Fingerprint, TlsPort);
    ServerList->Add(Name, Host + QStringLiteral(":") + QString::number(Port));
    offerOnlyServer();
}

void TClientF::ServerBrowserLost(const QString &Name)
{
    Session->Withdraw(Name);
    ServerList->Remove(Name);
    offerOnlyServer();
}

// Runs after each change of the list. With two servers found nothing is filled in; when one of
// them goes, the other's address is. With none left the field keeps its text.
void TClientF::offerOnlyServer()
{
    // The one server there is, unless the user has typed an address.
    if (ServerList->Count() == 1 && !ServerList->Typed())
        Edit1->SetText(ServerList->Address(0));
}

// byUser is false when the session reconnected by itself; the focus then stays where the user has
// it.
void TClientF::sessionConnected(bool byUser)
{
    const bool encrypted = ClientSocket1->Encrypted();
    SecurityLabel->SetCaption(encrypted ? tr("šifrovano") : tr("nešifrovano"));
    // Named with the address reached: the TLS port, or the plain one.
    SecurityLabel->setToolTip(encrypted ? tr("Veza sa %1 je šifrovana (TLS); otisak sertifikata servera: %2.")
                                              .arg(ClientSocket1->HostAndPort(), ClientSocket1->Fingerprint())
                                        : tr("Veza sa %1 nije šifrovana: server na ovoj adresi ne nudi TLS ili "
                                             "to nije rekao (objavom na mreži, odbijanjem nešifrovanih veza ili "
                                             "sertifikatom zapamćenim za ovu adresu), pa svako na mreži može da "
                                             "čita razgovor.")
                                              .arg(ClientSocket1->HostAndPort()));
    // The user clicked to chat: typing goes to the input line, not to the
    // button (where Space would disconnect).
    if (byUser)
        Unos->setFocus();
}

// Runs for a connection closed by the user and for one that was lost, so the label makes no claim
// about encryption while a reconnect is awaited.
void TClientF::sessionDisconnected()
{
    SecurityLabel->SetCaption(QString());
    SecurityLabel->setToolTip(QString());
}

void TClientF::PresentButtonClick(TObject *)
{
    // The click has already flipped the checked state, so this is the new one. It is stored at
    // once and decides whether the next window starts with the list.
    PresentList->SetVisible(PresentButton->isChecked());
    ChatSettings::SetShowPresent(PresentButton->isChecked());
}

void TClientF::LogTekstLineAdded(const QString &Line, ClientSession::LineKind Kind)
{
    using LineKind = ClientSession::LineKind;
    // The session's own state lines, this client's own lines and the
    // history ask for no attention.
    if (Kind == LineKind::State || Kind == LineKind::History || Kind == LineKind::Own || Kind == LineKind::OwnPrivate
        || isActiveWindow())
        return;
    // A private line to this client, or one that mentions its name, asks
    // for attention even when others would not.
    const bool urgent = Kind == LineKind::PeerPrivate || Kind == LineKind::Mention;
    ++Unread;
    // Counted per line, told in a while: a flood of lines would otherwise
    // retitle the window and call the window manager for each.
    if (urgent || !notifyPressing) {
        // A pressing line replaces any line held, an ordinary one only another ordinary one. If an
        // ordinary line, a mention and another ordinary line come within one interval, the mention
        // is shown and the count grows by 3.
        toNotify = Line;
        notifyPressing = urgent;
    }
    pressing = pressing || urgent;
    // A running timer is not started again: lines at 0, 100 and 200 ms are all told at about 250
    // ms. Restarting it for each line would put the notice off for as long as lines kept coming
    // quickly.
    if (!attention.isActive())
        attention.start();
}

void TClientF::attentionTimer()
{
    if (isActiveWindow())
        return;
    // The count is for the whole absence, not for one interval: 3 lines and later 2 more give
    // "(3)" and then "(5)".
    SetCaption(tr("(%1) Chat client", "window title with the count of unread lines").arg(Unread));
    // The window manager keeps a request until the window is active: once
    // an absence is enough, but a private line or a mention asks anew.
    if (pressing || !alerted)
        Alert();
    // Stays set until FormActivate, so later ordinary lines in the same absence still change the
    // title and send a notification, but do not call Alert again.
    alerted = true;
    pressing = false;
    Notifier->Notify(tr("Chat client", "window title"), toNotify.trimmed(), notifyPressing);
    toNotify.clear();
    notifyPressing = false;
}

void TClientF::FormActivate(TObject *)
{
    Unread = 0;
    // A notice still pending is dropped, since the window with the log is now in front of the
    // user. Clearing alerted below lets the next absence call Alert afresh.
    attention.stop();
    pressing = alerted = notifyPressing = false;
    toNotify.clear();
    SetCaption(tr("Chat client", "window title"));
}
