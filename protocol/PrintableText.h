#pragma once

#include <QChar>
#include <QString>

// Text from the network as a terminal or a text view may be given it: every
// control character but tab as its visible symbol (U+2400 + c, U+2421 for
// DEL, U+FFFD for the C1 controls and the bidirectional ones: U+061C,
// U+200E, U+200F, U+202A...U+202E, U+2066...U+2069), and the noncharacters of U+FDD0...
// (Qt starts and ends frames at U+FDD0 and U+FDD1) and U+FFFE, U+FFFF as
// U+FFFD; so a peer can neither drive a terminal nor hide or forge text.
// Text that holds none of them is shared, not copied.
QString PrintableText(const QString &text);

// One UTF-16 unit as PrintableText shows it.
QChar PrintableChar(QChar c);
