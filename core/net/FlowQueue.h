#pragma once

#include <QtGlobal>

// What the back-pressure sees of one connection: its output queue, and
// the two things it may ask of it.
class FlowQueue
{
public:
    // The most one connection may have unsent; the back-pressure lets no
    // read push a queue past it (less room kept for joins and leaves).
    static constexpr qint64 SendCap = 8 * 1024 * 1024;

    virtual ~FlowQueue() = default;

    // Output accepted and not yet handed to the kernel, with what its
    // pieces cost; the memory it takes; bytes written, and when last.
    virtual qint64 Unsent() const = 0;
    virtual qint64 Held() const = 0;
    virtual qint64 Written() const = 0;
    virtual qint64 LastWrite() const = 0;
    virtual bool Connected() const = 0;
    // Ends the connection, from the next pass of the message loop.
    virtual void Drop() = 0;
    // Reads again after the back-pressure held it.
    virtual void Resume() = 0;
};
