// ZRDataServerWait: what a desktop program's window does while a call to
// the data server is not answered at once (ZRDataClient::SetWindowWaiter).
//
// The call runs beside the window; the window keeps painting, moving and
// resizing, and a small modal box says that it waits on the data server
// and for how long at most, so nothing the person does meanwhile can
// change the tables the call is about. The box cannot be closed: it goes
// when the call ends, answered or not, within the call's bound (ten
// seconds in the programs). What the call's caller then says (written,
// "did not answer", taken back) is its own.
//
// GUI thread only.
#pragma once

#include <QString>
#include <functional>

class QDialog;

// The window's thread is the calling one from now on, with the waiter below.
void ZRWaitOnDataServerBesideWindow();
// No thread is the window's any more (tests that installed it).
void ZRStopWaitingBesideWindow();
// The text of the box: "Waiting for the Data Server OvaData to Answer
// (at Most 10 s)".
QString ZRDataServerWaitText();
// The box while it is shown (tests), else nullptr.
QDialog* ZRDataServerWaitBox();
