#pragma once

#include "core/base/Exception.h"

#include <exception>
#include <functional>
#include <new>
#include <utility>

// Where an exception that escapes an event handler is shown. The desktop
// program puts its message box here; with no window it goes to standard
// error.
using TExceptionDisplay = std::function<void(const Exception &e)>;
void SetExceptionDisplay(TExceptionDisplay display);
void ShowHandlerException(const Exception &e);
// Out of memory: counted, and said once there is memory to say it.
void NoteAllocationFailure();

// Calls a handler; whatever it throws goes to the exception display and the
// message loop goes on.
template <class Handler, class... Args>
void Guarded(const Handler &handler, Args &&...args)
{
    try {
        handler(std::forward<Args>(args)...);
    } catch (const Exception &e) {
        ShowHandlerException(e);
    } catch (const std::bad_alloc &) {
        NoteAllocationFailure();
    } catch (const std::exception &e) {
        ShowHandlerException(Exception(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ShowHandlerException(Exception(QString()));
    }
}

// Calls an event handler, if one is set, guarded.
template <class Handler, class... Args>
void Fire(const Handler &handler, Args &&...args)
{
    if (!handler)
        return;
    Guarded(handler, std::forward<Args>(args)...);
}

// A slot for a Qt signal: the object's method, guarded as an event handler
// is (Qt lets no exception through its signals).
template <class C, class... A>
auto Slot(C *object, void (C::*method)(A...))
{
    return [object, method](A... args) { Guarded([&] { (object->*method)(std::forward<A>(args)...); }); };
}
