#include "server/ServerForma.h"

#include "core/relay/Relay.h"
#include "toolkit/TLabel.h"
#include "toolkit/TMemo.h"
#include "toolkit/TPanel.h"
#include "core/base/TTimer.h"

TServerF::TServerF(const RelaySettings &settings)
{
    SetCaption(tr("Chat server", "window title"));
    SetClientSize(305, 187);
    SetDesignPosition(498, -4);
    SetDesignFont(QStringLiteral("Microsoft Sans Serif"), -11);

    Panel1 = new TPanel(this);
    AlignTop(Panel1, 25);

    AdresaLabel = new TLabel(Panel1);
    AdresaLabel->SetBounds(16, 8, 33, 13);
    AdresaLabel->SetCaption(adresa);

    LogTekst = new TMemo(this);
    AlignClient(LogTekst);

    Relej = new Relay(settings, this);
    ServerDsk = Relej->Server();
    Timer1 = Relej->AddressTimer();
    Timer1->OnTimer = Bind(this, &TServerF::Timer1Timer);
    Soba = Relej->Room();
    connect(Relej, &Relay::Logged, this, &TServerF::UpisISlanjeLoga);
    // One line: where the chat is, and where its page is, once there is one.
    connect(Relej, &Relay::AddressChanged, AdresaLabel, [this](const QString &Adresa) {
        adresa = Adresa;
        AdresaLabel->SetCaption(adresa + tls + stranica);
    });
    connect(Relej, &Relay::PageAddressChanged, AdresaLabel, [this](const QString &Stranica) {
        stranica = QStringLiteral("  ") + Stranica;
        AdresaLabel->SetCaption(adresa + tls + stranica);
    });
    // Throws when a port the user named cannot be had: the window is not
    // made then. A default one that cannot be had is logged; the chat
    // goes on without it.
    Relej->Start(Endpoint::FromSettings(settings));
    if (!Relej->TlsCaption().isEmpty()) {
        tls = QStringLiteral("  ") + Relej->TlsCaption();
        AdresaLabel->SetCaption(adresa + tls + stranica);
    }
    Announcer = Relej->Announcer();

    DoCreate();
}

TServerF::~TServerF()
{
    // Stop listening and close the connections while the log that
    // follows them is still whole.
    disconnect(Relej, nullptr, this, nullptr);
    delete Relej;
}

void TServerF::Timer1Timer(TObject *)
{
    // The answer comes through the message loop, so a slow resolver never
    // freezes the window; the label keeps its last text until then.
    Relej->RefreshAddress();
}

void TServerF::UpisISlanjeLoga(const QString &Tekst)
{
    LogTekst->Lines.Add(Tekst);
}
