#include "ServerForma.h"

#include "AddressCaption.h"
#include "ChatPort.h"
#include "CodePage.h"
#include "RelayLine.h"
#include "ServiceAnnouncer.h"
#include "TCustomWinSocket.h"
#include "TLabel.h"
#include "TMemo.h"
#include "TPanel.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TTimer.h"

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
    const QString Broj = RelayLine::Number(Socket->Handle());
    const QString Tekst = Socket->Decoder.ToWide(Socket->ReceiveText());
    // Bytes that complete no character yet wait for the next read.
    if (Tekst.isEmpty())
        return;
    UpisISlanjeLoga(RelayLine::Text(Broj, Tekst));
}

void TServerF::ServerDskClientConnect(TObject *, TCustomWinSocket *Socket)
{
    UpisISlanjeLoga(RelayLine::Connected(Socket->Handle()));
}

void TServerF::ServerDskClientDisconnect(TObject *, TCustomWinSocket *Socket)
{
    UpisISlanjeLoga(RelayLine::Disconnected(Socket->Handle()));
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
    LogTekst->Lines.Add(Tekst);
    const int Broj = ServerDsk->Socket->ActiveConnections();
    // The bytes are the same for every connection: convert once.
    const QByteArray Ansi = CodePage::ToAnsi(Tekst);
    for (int i = 0; i < Broj; ++i)
        ServerDsk->Socket->Connections[i]->SendText(Ansi);
}
