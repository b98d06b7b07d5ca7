#pragma once

#include <QString>

// What the client window remembers between runs (on Linux in
// ~/.config/Brelvana/brelvana.conf).
namespace ChatSettings {

// The name the user goes by: the one remembered, or the first time the
// account's full name, or its login name. Empty if none is usable.
QString Name();
void SetName(const QString &name);

// The address that last connected; 127.0.0.1 the first time.
QString Address();
void SetAddress(const QString &address);

// Whether the list of who is present is shown.
bool ShowPresent();
void SetShowPresent(bool show);

}
