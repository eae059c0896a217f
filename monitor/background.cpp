/*
 * Hands work to a one-off thread and brings its result back through the application object's event
 * queue.
 */
#include "monitor/background.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace ypk {

void runInBackground(QObject* receiver, std::function<Result<>()> work,
                     std::function<void(const Result<>&)> done) {
    QPointer<QObject> alive(receiver);
    QThread* thread = QThread::create([alive, work = std::move(work), done = std::move(done)] {
        const Result<> result = work();
        QMetaObject::invokeMethod(
            qApp,
            [alive, done, result] {
                // Tested on the GUI thread, where receiver lives, so it cannot vanish between test
                // and call.
                if (alive)
                    done(result);
            },
            Qt::QueuedConnection);
    });
    // Nothing else owns the thread object.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace ypk
