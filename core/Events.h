/*
 * Event handlers as std::function values, made from an object and its method.
 */
#pragma once

#include <QObject>

#include <functional>

using TObject = QObject;

class TCustomWinSocket;

using TNotifyEvent = std::function<void(TObject *Sender)>;
using TSocketNotifyEvent = std::function<void(TObject *Sender, TCustomWinSocket *Socket)>;

// Binds a form's method as an event handler.
template <class C, class... A>
auto Bind(C *object, void (C::*method)(A...))
{
    // Captures the bare pointer: object must outlive the handler.
    return [object, method](A... args) { (object->*method)(std::forward<A>(args)...); };
}
