#pragma once

#include <QString>

// What the client window remembers between runs.
namespace ChatSettings {

// The name the user goes by: the one remembered, or the first time the
// account's full name, or its login name. Empty if none is usable.
QString Name();
void SetName(const QString &name);

// Whether the list of who is present is shown.
bool ShowPresent();
void SetShowPresent(bool show);

}
