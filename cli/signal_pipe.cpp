/*
 * Routes SIGINT and SIGTERM through one process-wide pipe: the handler writes a byte, and a socket
 * notifier reads it back and runs the callback.
 */
#include "cli/signal_pipe.h"

#include <csignal>

#include <unistd.h>

namespace ypk {

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}

// The first call makes the pipe and installs the handlers; later calls return the same read end.
int signalPipe() {
    if (g_signalPipe[0] >= 0 || pipe(g_signalPipe) != 0)
        return g_signalPipe[0];
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return g_signalPipe[0];
}

} // namespace

SignalWatch::SignalWatch(std::function<void()> onSignal)
    : m_notifier(signalPipe(), QSocketNotifier::Read) {
    QObject::connect(&m_notifier, &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
        char byte;
        (void)!read(g_signalPipe[0], &byte, 1);
        onSignal();
    });
}

} // namespace ypk
