#pragma once

// Long commands run their library calls on a thread of their own, so that the window keeps painting while a device
// is slow. The window thread meanwhile shows the modal waiting window, which keeps every input from the main window:
// nothing the user does during a command can act on it, then or later. One command runs at a time; the library
// calls of a command stay in their order on that one thread, and the messages the calls give are shown on the
// window thread while the calls wait, so calls and messages keep their order.

#include <functional>

class CWaitDlg;

namespace velmora {

// Runs `work` on its own thread while the window thread goes on with its events; `wait` (may be null) is shown
// modal meanwhile. Returns what `work` returns.
int RunInBackground(CWaitDlg* wait, const std::function<int()>& work);

// Runs `fn` on the window thread and returns when it has ended; on the window thread itself it simply runs it.
void OnWindowThread(const std::function<void()>& fn);

// True on the window (GUI) thread.
bool OnWindowThreadNow();

}  // namespace velmora
