#pragma once

// Work that may wait on a slow server, kept off the GUI thread: a mail or a
// webhook post runs on a thread of its own, and its outcome comes back to the
// GUI thread. GUI thread only (the work itself runs elsewhere).

#include <functional>

#include <QObject>

#include "engine/result.h"

namespace ypk {

// Runs work on a new thread, then done(its result) on the GUI thread, unless
// receiver is gone by then. work must not touch receiver.
void runInBackground(QObject* receiver, std::function<Result<>()> work,
                     std::function<void(const Result<>&)> done);

} // namespace ypk
