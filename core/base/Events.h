#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

using TObject = QObject;

class TCustomWinSocket;

using TNotifyEvent = std::function<void(TObject *Sender)>;
using TSocketNotifyEvent = std::function<void(TObject *Sender, TCustomWinSocket *Socket)>;

// Binds a form's method as an event handler. A form that is being
// destroyed gets no more events, so its components may go with it in any
// order.
template <class C, class... A>
auto Bind(C *object, void (C::*method)(A...))
{
    return [form = QPointer<C>(object), method](A... args) {
        if (form)
            (form.data()->*method)(std::forward<A>(args)...);
    };
}
