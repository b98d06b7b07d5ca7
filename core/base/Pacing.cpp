/*
 * Three token buckets (lines, renames, bytes sent) are refilled from one shared time stamp, last.
 * The caller asks with MayTakeLine or MayRename, which bring the buckets up to date, then charges
 * with TookLine or Renamed, which check nothing. The wait functions work from the latest refill.
 */
#include "core/base/Pacing.h"

#include <algorithm>
#include <cmath>

Pacing::Pacing(const RelayLimits &limits, qint64 nowMs)
    : last(nowMs)
{
    if (limits.LinesPerSecond > 0) {
        lines = {double(limits.LineBurst), double(limits.LineBurst), limits.LinesPerSecond / 1000.0};
        renames = {double(limits.RenameBurst), double(limits.RenameBurst), 1.0 / std::max(1, limits.RenameIntervalMs)};
    }
    if (limits.SendBudget > 0)
        bytes = {double(limits.SendBurst), double(limits.SendBurst), limits.SendBudget / 1000.0};
}

void Pacing::Bucket::refill(qint64 elapsedMs)
{
    if (perMs > 0)
        tokens = std::min(capacity, tokens + elapsedMs * perMs);
}

qint64 Pacing::Bucket::wait(double need) const
{
    if (perMs <= 0 || tokens >= need)
        return 0;
    // Rounded up, so that the tokens are there when the wait ends: 0.255 tokens at 0.01 per ms
    // give 75 ms, not 74.
    return qint64(std::ceil((need - tokens) / perMs));
}

void Pacing::refill(qint64 nowMs)
{
    const qint64 elapsed = nowMs - last;
    if (elapsed <= 0)
        return;
    last = nowMs;
    lines.refill(elapsed);
    renames.refill(elapsed);
    bytes.refill(elapsed);
}

bool Pacing::MayTakeLine(qint64 nowMs)
{
    refill(nowMs);
    // A line may run the byte budget into debt; the next one waits it off.
    return LineWait() == 0;
}

bool Pacing::MayRename(qint64 nowMs)
{
    refill(nowMs);
    return RenameWait() == 0;
}

void Pacing::TookLine(qint64 sent)
{
    if (lines.perMs > 0)
        lines.tokens -= 1;
    // May go below zero: 1,500,000 bytes from a full 1,000,000 leave -500,000, at 2000 per ms a
    // wait of 251 ms.
    if (bytes.perMs > 0)
        bytes.tokens -= double(sent);
}

void Pacing::Renamed()
{
    if (renames.perMs > 0)
        renames.tokens -= 1;
}

qint64 Pacing::LineWait() const
{
    return std::max(lines.wait(1), bytes.wait(1));
}

qint64 Pacing::RenameWait() const
{
    return std::max(LineWait(), renames.wait(1));
}
