#pragma once

#include "core/relay/RelaySettings.h"
#include "toolkit/TForm.h"

class TButton;

// The mode chooser: the main window for the whole run.
class TBrelvanaForma : public TForm
{
    Q_OBJECT

public:
    explicit TBrelvanaForma(const RelaySettings &settings = {}, const QString &encoding = QString());

    TButton *ButtonServer = nullptr;
    TButton *ButtonClient = nullptr;
    // What the server window is made with, and the client window's port.
    RelaySettings Settings;
    // The client window's encoding (empty: the system's).
    QString Encoding;

    void ButtonServerClick(TObject *Sender);
    void ButtonClientClick(TObject *Sender);

private:
    template <class TRoleForm, class... Args>
    void ShowRoleWindow(const Args &...args);

};

extern TBrelvanaForma *BrelvanaForma;
