#pragma once

#include "core/relay/RelaySettings.h"
#include "toolkit/TForm.h"

class TPanel;
class TServerSocket;
class TTimer;
class TLabel;
class TMemo;
class ChatRoom;
class Relay;
class ServiceAnnouncer;

// The server window: a view over the relay, which listens, logs every
// connection event and read, and relays each one to every connection. The
// window writes each line into its log as the relay logs it, before the
// relay sends it, and shows where the server can be reached.
class TServerF : public TForm
{
    Q_OBJECT

public:
    // Listens on settings.Port at once.
    explicit TServerF(const RelaySettings &settings = {});
    ~TServerF() override;

    TPanel *Panel1 = nullptr;
    // The relay behind the window, with its socket component and the timer
    // that refreshes the address.
    Relay *ChatRelay = nullptr;
    TServerSocket *ServerDsk = nullptr;
    TTimer *Timer1 = nullptr;
    TLabel *AdresaLabel = nullptr;
    TMemo *LogTekst = nullptr;

    // Tells the network where this server is (DNS-SD).
    ServiceAnnouncer *Announcer = nullptr;

    // Asks where the server can be reached; the label shows it once known.
    void Timer1Timer(TObject *Sender);
    // The relay logs a line: it goes into the log, then out to everyone.
    void UpisISlanjeLoga(const QString &text);

    // Names, greetings and the cutting of reads into lines.
    ChatRoom *Room = nullptr;

private:
    QString address = tr("Adresa", "where to connect, before the address is known");
    QString page;
    // The TLS port and the fingerprint, while TLS is served.
    QString tls;
};
