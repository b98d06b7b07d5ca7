#pragma once

#include <QString>

// Text as one line of a log, whatever a peer put into it: every line break
// (CR LF, LF, CR, NEL, U+2028, U+2029) as U+2424, every other control as
// PrintableText shows it. A log line then stays one line on a terminal, in
// a file and in a window, and no text of a peer's reads as a line of the
// server's own. Text that holds none of them is shared, not copied.
QString LogLine(const QString &text);
