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

    void ButtonServerClick(TObject *Sender);
    void ButtonClientClick(TObject *Sender);

private:
    template <class TRoleForm>
    void ShowRoleWindow();
};

extern TBrelvanaForma *BrelvanaForma;
