#include "app/check_log.h"

#include <QDateTime>
#include <QLocale>

namespace ypk {

namespace {
std::unique_ptr<TLxLogger> g_logger;
}

TLogger::TLogger(const std::string& fileName) {
    // A log that cannot be opened costs the run its lines, nothing else.
    m_file = std::fopen(fileName.c_str(), "wb");
}

TLogger::~TLogger() {
    if (m_file)
        std::fclose(m_file);
}

void TLogger::WriteLine(const std::string& text) {
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    // A failed write (a full disk) must not disturb the check that logs.
    (void)std::fwrite(text.data(), 1, text.size(), m_file);
    (void)std::fwrite("\r\n", 1, 2, m_file);
    (void)std::fflush(m_file);
}

TLxLogger::TLxLogger() : m_logger(std::make_unique<TLogger>("ypk.log")) {}

TLxLogger& Logger() {
    if (!g_logger)
        g_logger = std::make_unique<TLxLogger>();
    return *g_logger;
}

void FreeLogger() {
    g_logger.reset();
}

std::string StartCheckLine(const std::string& stamp, const std::string& address) {
    return stamp + ":" + " Start checking " + address;
}

std::string EndCheckLine(const std::string& stamp, const std::string& summary) {
    return stamp + ":" + summary;
}

std::string CancelCheckLine(const std::string& stamp) {
    return stamp + ": Cancel check";
}

std::string TimeStamp() {
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    return (locale.toString(now.date(), QLocale::ShortFormat) + " " +
            locale.toString(now.time(), QLocale::LongFormat))
        .toStdString();
}

} // namespace ypk
