#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The lines of a kept conversation. A kept line (a chat line or a name
// change) has a message number that grows by one and never repeats:
//   istorija: #1234 2026-12-22T13:45:07Z 17 (Ana): zdravo
//   istorija: #1235 2026-12-22T13:46:00Z ime: 17 Ana
//   kraj istorije: 1235
// A client that asks for what came after a number ("/posle 1230", or
// "/posle" for only the numbers from now on) gets its live kept lines
// numbered too:
//   #1236 17: zdravo
// None of them starts with a digit, so none passes for a peer's line.
namespace HistoryLine {

// Their words, which no name may be either (ChatName).
inline constexpr QStringView KeptWord = u"istorija";
inline constexpr QStringView EndWord = u"kraj istorije";
inline constexpr QStringView CatchUpCommand = u"/posle";

// What a line the room relayed looks like in the history: "17 (Ana): text"
// or "ime: 17 Ana", with its number and time (ms since the epoch, UTC).
QString Kept(qint64 number, qint64 timeMs, const QString &line);
// A live relay line with its number.
QString Numbered(qint64 number, const QString &line);
// Closes a history: the number of the last message the server has given.
QString End(qint64 last);
// The command that asks for what came after a number; with none, for the
// numbers of live lines from now on.
QString CatchUp(std::optional<qint64> after = std::nullopt);

struct History
{
    qint64 Number = 0;
    qint64 TimeMs = 0;
    // The line as it was relayed, with the sender's name then.
    QString Line;
};
std::optional<History> ParseKept(const QString &line);
struct Live
{
    qint64 Number = 0;
    QString Line;
};
std::optional<Live> ParseNumbered(const QString &line);
std::optional<qint64> ParseEnd(const QString &line);
// Whether a line a peer sent is the catch-up command; after holds its
// number, if it gave one, and valid is false for one that is no number.
bool ParseCatchUp(const QString &line, std::optional<qint64> &after, bool &valid);

}
