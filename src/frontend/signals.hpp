// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT as a stop request: once installed, the handlers only note
// the signal, and the host that reports stops hands it on as exit code 128 + the signal's number
// at the program's next wait point.
//
// Every other way the program can end runs its last words first (the terminal put back): a fatal
// signal (SIGSEGV, SIGABRT, SIGUSR1, ...) runs them and then ends as the signal would have ended
// it; exit() from anywhere (a library's own exit) runs them as well.
#pragma once

namespace frontend {

void install_stop_signals();
// The signal noted (0: none).
int stop_signal();
// 128 + the signal noted, or 0.
int signal_stop_code();

// A stop is under way: a stop signal came, or note_stop() was called (the display went away).
// Async-signal-safe.
bool stop_noted();
// Notes a stop that is no signal, and wakes whatever waits on stop_fd(). Async-signal-safe.
void note_stop();
// While on, a stop signal ends the program at once (its last words run, exit code 128 + the
// signal's number): for a wait that nothing else can end, such as a display that does not answer
// while it is opened on the program's own thread.
void stop_ends_at_once(bool on);
// A descriptor that becomes readable once a stop is noted, to wait on beside another (a read at
// the prompt, a write to a terminal that takes no output); -1 before install_stop_signals.
int stop_fd();

// What must be done before the program ends in any way: put back what it changed outside
// itself. Must be async-signal-safe, quick, and safe to run more than once. nullptr: nothing.
using LastWords = void (*)();
void set_last_words(LastWords f);
// Runs them now (also from a signal handler).
void run_last_words();

}  // namespace frontend
