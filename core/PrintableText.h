#pragma once

#include <QString>

// Text from the network as it may be shown: control characters other than
// tab and line breaks become their visible symbols (U+2400...), so a peer
// cannot drive a terminal or hide text; a CR LF pair is one line break.
QString PrintableText(const QString &text);
