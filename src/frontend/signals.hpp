// Ctrl-C, SIGTERM and SIGHUP as a stop request: once installed, the handlers only note the
// signal, and the host that reports stops hands it on as exit code 128 + the signal's number at
// the program's next wait point.
#pragma once

namespace frontend {

void install_stop_signals();
// The signal noted (0: none).
int stop_signal();
// 128 + the signal noted, or 0.
int signal_stop_code();

}  // namespace frontend
