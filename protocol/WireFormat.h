#pragma once

// How relay lines travel: each ending with CR LF, with names and greetings
// (the default), or the old way, every read one piece of text with nothing
// added, for peers that rely on those bytes.
namespace WireFormat {
bool Legacy();
void SetLegacy(bool legacy);
}
