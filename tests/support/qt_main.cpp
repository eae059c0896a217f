// Test main for suites that need a Qt event loop on the main thread.

#include <QCoreApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// QThread::wait() and the end of a QThread synchronise through QMutex, which
// on Linux is a bare futex that ThreadSanitizer cannot see; a reader is
// deleted only after wait() has returned.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n";
}
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
