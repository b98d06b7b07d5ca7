#include "ServerForma.h"

#include "AddressCaption.h"
#include "ChatPort.h"
#include "ServiceAnnouncer.h"
#include "TCustomWinSocket.h"
#include "TLabel.h"
#include "TMemo.h"
#include "TPanel.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TTimer.h"

#include <utility>

TServerF::TServerF()
{
    SetCaption(QStringLiteral("Chat server"));
    SetClientSize(305, 187);
    SetDesignPosition(498, -4);
    SetDesignFont(QStringLiteral("Microsoft Sans Serif"), -11);

    Panel1 = new TPanel(this);
    AlignTop(Panel1, 25);

    AdresaLabel = new TLabel(Panel1);
    AdresaLabel->SetBounds(16, 8, 33, 13);
    AdresaLabel->SetCaption(QStringLiteral("Adresa"));

    LogTekst = new TMemo(this);
    AlignClient(LogTekst);

    Timer1 = new TTimer(this);
    Timer1->OnTimer = Bind(this, &TServerF::Timer1Timer);

    ServerDsk = new TServerSocket(this);
    ServerDsk->Port = ChatPort::Get();
    ServerDsk->OnClientConnect = Bind(this, &TServerF::ServerDskClientConnect);
    ServerDsk->OnClientDisconnect = Bind(this, &TServerF::ServerDskClientDisconnect);
    ServerDsk->OnClientRead = Bind(this, &TServerF::ServerDskClientRead);
    Soba = new ChatRoom(ServerDsk->Socket, this);
    ServerDsk->SetActive(true);

    if (ServiceAnnouncer::Enabled()) {
        Announcer = new ServiceAnnouncer(this);
        // Into the log only: it is about this server, not a relay line.
        connect(Announcer, &ServiceAnnouncer::Logged, LogTekst,
            [this](const QString &Tekst) { LogTekst->Lines.Add(Tekst); });
        Announcer->Start(ServerDsk->Socket->LocalHost(), ServerDsk->Socket->LocalPort());
    }

    DoCreate();
}

TServerF::~TServerF()
{
    // Stop listening and close the connections while the handlers'
    // window is still whole.
    ServerDsk->SetActive(false);
}

void TServerF::ServerDskClientRead(TObject *, TCustomWinSocket *Socket)
{
    // The lines of one read are logged one by one and sent together.
    QList<ChatRoom::Line> Linije;
    for (ChatRoom::Line &Linija : Soba->Read(Socket)) {
        // An error goes back to the sender alone, and not to the log.
        if (Linija.Only) {
            UpisISlanjeLoga(std::exchange(Linije, {}));
            Soba->Answer(Linija);
        } else {
            Linije.append(std::move(Linija));
        }
    }
    UpisISlanjeLoga(Linije);
}

void TServerF::ServerDskClientConnect(TObject *, TCustomWinSocket *Socket)
{
    UpisISlanjeLoga(Soba->Joined(Socket));
    Soba->Greet(Socket);
}

void TServerF::ServerDskClientDisconnect(TObject *, TCustomWinSocket *Socket)
{
    // What the connection left unfinished goes out before it leaves.
    for (const ChatRoom::Line &Linija : Soba->Left(Socket))
        UpisISlanjeLoga(Linija);
}

void TServerF::Timer1Timer(TObject *)
{
    const QString Ime = ServerDsk->Socket->LocalHost();
    // The answer comes through the message loop, so a slow resolver never
    // freezes the window; the label keeps its last text until then.
    ServerDsk->Socket->LookupName(Ime, [this](const TInAddr &Adresa) {
        AdresaLabel->SetCaption(AddressCaption(Adresa, ServerDsk->Socket->LocalPort()));
    });
}

void TServerF::UpisISlanjeLoga(const QString &Tekst)
{
    UpisISlanjeLoga(ChatRoom::Line{Tekst, Tekst});
}

void TServerF::UpisISlanjeLoga(const ChatRoom::Line &Linija)
{
    UpisISlanjeLoga(QList<ChatRoom::Line>{Linija});
}

void TServerF::UpisISlanjeLoga(const QList<ChatRoom::Line> &Linije)
{
    QByteArray Ansi;
    for (const ChatRoom::Line &Linija : Linije) {
        LogTekst->Lines.Add(Linija.Log);
        // A join during a storm of them, a leave (it goes with the others
        // of this pass), or one nobody was told of.
        if (Linija.Joining || Linija.LogOnly || Linija.Leave) {
            Soba->SendToAll(std::exchange(Ansi, {}));
            Soba->Send(Linija);
            continue;
        }
        Ansi += Soba->BytesOf(Linija);
    }
    // The bytes are the same for every connection: converted once.
    Soba->SendToAll(Ansi);
}
