#pragma once

#include "TForm.h"

class TButton;

// The mode chooser: the main window for the whole run.
class TBrelvanaForma : public TForm
{
    Q_OBJECT

public:
    TBrelvanaForma();

    TButton *ButtonServer = nullptr;
    TButton *ButtonClient = nullptr;
    // Where a server window opened here serves its chat page (0: nowhere).
    quint16 WebPort = 8023;

    void ButtonServerClick(TObject *Sender);
    void ButtonClientClick(TObject *Sender);

private:
    template <class TRoleForm, class Setup>
    void ShowRoleWindow(Setup setup);
};

extern TBrelvanaForma *BrelvanaForma;
