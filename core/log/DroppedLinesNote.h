#pragma once

#include <QString>

// The log line that stands where count lines were left out because their
// reader fell behind, e.g. "(izostavljeno 25 redova dnevnika)".
QString DroppedLinesNote(qint64 count);
