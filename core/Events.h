#pragma once

#include <QObject>

#include <functional>

using TObject = QObject;
using WORD = quint16;

enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

class TCustomWinSocket;

using TNotifyEvent = std::function<void(TObject *Sender)>;
using TSocketNotifyEvent = std::function<void(TObject *Sender, TCustomWinSocket *Socket)>;
using TKeyEvent = std::function<void(TObject *Sender, WORD &Key, TShiftState Shift)>;

// Binds a form's method as an event handler.
template <class C, class... A>
auto Bind(C *object, void (C::*method)(A...))
{
    return [object, method](A... args) { (object->*method)(std::forward<A>(args)...); };
}
