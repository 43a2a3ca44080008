#include "frontend/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace frontend {

namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_stop = 0;
// The self-pipe: a byte in it once a stop is noted.
int g_stop_pipe[2] = {-1, -1};
std::atomic<LastWords> g_last_words{nullptr};
static_assert(std::atomic<LastWords>::is_always_lock_free);

// What the fatal signals did before their handler was put in, to end as they would have.
struct sigaction g_before[NSIG];

void wake_waiters() {
    g_stop = 1;
    if (g_stop_pipe[1] >= 0) {
        const char b = 1;
        (void)!::write(g_stop_pipe[1], &b, 1);  // full: it is readable already
    }
}

volatile std::sig_atomic_t g_end_at_once = 0;

extern "C" void on_stop_signal(int sig) {
    if (g_signal == 0) g_signal = sig;
    if (g_end_at_once) {
        run_last_words();
        _exit(128 + g_signal);
    }
    wake_waiters();
}

// Faults of the instruction just run: handled by returning, the instruction faults again under
// the handler that was there before.
bool synchronous(int sig, const siginfo_t* info) {
    return info && info->si_code > 0 &&
           (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSYS);
}

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    run_last_words();
    sigaction(sig, &g_before[sig], nullptr);
    if (!synchronous(sig, info)) raise(sig);  // delivered once this handler returns
    errno = saved;
}

// The signals whose default ends the program (but for SIGKILL and SIGSTOP, which cannot be
// caught, and SIGTRAP, which belongs to debuggers).
constexpr int kFatal[] = {
    SIGABRT,   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGSYS,    SIGALRM,
    SIGUSR1,   SIGUSR2, SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

}  // namespace

void install_stop_signals() {
    static bool once = [] {
        if (::pipe2(g_stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_stop_pipe[0] = g_stop_pipe[1] = -1;
        std::atexit(run_last_words);
        return true;
    }();
    (void)once;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // The signals below keep a disposition of SIG_IGN they were started with (`nohup`, a shell's
    // background job).
    struct sigaction now {};
    if (sigaction(SIGQUIT, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
        sigaction(SIGQUIT, &sa, nullptr);
    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : kFatal) {
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == on_stop_signal) continue;
        if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fatal_signal) continue;
        g_before[sig] = now;
        sigaction(sig, &fatal, nullptr);
    }
}

int stop_signal() {
    return g_signal;
}

int signal_stop_code() {
    const int sig = g_signal;
    return sig != 0 ? 128 + sig : 0;
}

bool stop_noted() {
    return g_stop != 0;
}

void note_stop() {
    wake_waiters();
}

int stop_fd() {
    return g_stop_pipe[0];
}

void set_last_words(LastWords f) {
    g_last_words.store(f);
}

void stop_ends_at_once(bool on) {
    g_end_at_once = on ? 1 : 0;
}

void run_last_words() {
    if (const LastWords f = g_last_words.load()) f();
}

}  // namespace frontend
