#include "frontend/signals.hpp"

#include <signal.h>

#include <csignal>

namespace frontend {

namespace {
volatile std::sig_atomic_t g_signal = 0;
extern "C" void on_signal(int sig) {
    g_signal = sig;
}
}  // namespace

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

int stop_signal() {
    return g_signal;
}

int signal_stop_code() {
    const int sig = g_signal;
    return sig != 0 ? 128 + sig : 0;
}

}  // namespace frontend
