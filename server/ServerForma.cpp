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
    AdresaLabel->SetCaption(address);

    LogTekst = new TMemo(this);
    AlignClient(LogTekst);

    ChatRelay = new Relay(settings, this);
    ServerDsk = ChatRelay->Server();
    Timer1 = ChatRelay->AddressTimer();
    Timer1->OnTimer = Bind(this, &TServerF::Timer1Timer);
    Room = ChatRelay->Room();
    connect(ChatRelay, &Relay::Logged, this, &TServerF::UpisISlanjeLoga);
    // One line: where the chat is, and where its page is, once there is one.
    connect(ChatRelay, &Relay::AddressChanged, AdresaLabel, [this](const QString &line) {
        address = line;
        AdresaLabel->SetCaption(address + tls + page);
    });
    connect(ChatRelay, &Relay::PageAddressChanged, AdresaLabel, [this](const QString &line) {
        page = QStringLiteral("  ") + line;
        AdresaLabel->SetCaption(address + tls + page);
    });
    // Throws when a port the user named cannot be had: the window is not
    // made then. A default one that cannot be had is logged; the chat
    // goes on without it.
    ChatRelay->Start(Endpoint::FromSettings(settings));
    if (!ChatRelay->TlsCaption().isEmpty()) {
        tls = QStringLiteral("  ") + ChatRelay->TlsCaption();
        AdresaLabel->SetCaption(address + tls + page);
    }
    Announcer = ChatRelay->Announcer();

    DoCreate();
}

TServerF::~TServerF()
{
    // Stop listening and close the connections while the log that
    // follows them is still whole.
    disconnect(ChatRelay, nullptr, this, nullptr);
    delete ChatRelay;
}

void TServerF::Timer1Timer(TObject *)
{
    // The answer comes through the message loop, so a slow resolver never
    // freezes the window; the label keeps its last text until then.
    ChatRelay->RefreshAddress();
}

void TServerF::UpisISlanjeLoga(const QString &text)
{
    LogTekst->Lines.Add(text);
}
