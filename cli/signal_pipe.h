#pragma once

// Ctrl-C and SIGTERM, turned into a byte on a pipe that an event loop can
// watch: what a signal handler may do, and no more.

#include <functional>

#include <QSocketNotifier>

namespace ypk {

// Watches the signals while it lives; onSignal runs on the event loop.
class SignalWatch {
public:
    explicit SignalWatch(std::function<void()> onSignal);

private:
    QSocketNotifier m_notifier;
};

} // namespace ypk
