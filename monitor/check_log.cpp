#include "monitor/check_log.h"

#include <QDateTime>
#include <QLocale>

#include "report/check_report.h"

namespace ypk {

namespace {
std::unique_ptr<CheckLog> g_logger;
}

LogFile::LogFile(const std::string& fileName) {
    // A log that cannot be opened costs the run its lines, nothing else.
    m_file = std::fopen(fileName.c_str(), "wb");
}

LogFile::~LogFile() {
    if (m_file)
        std::fclose(m_file);
}

void LogFile::writeLine(const std::string& text) {
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    // A failed write (a full disk) must not disturb the check that logs.
    (void)std::fwrite(text.data(), 1, text.size(), m_file);
    (void)std::fwrite("\r\n", 1, 2, m_file);
    (void)std::fflush(m_file);
}

CheckLog::CheckLog() : m_logger(std::make_unique<LogFile>("ypk.log")) {}

CheckLog& checkLog() {
    if (!g_logger)
        g_logger = std::make_unique<CheckLog>();
    return *g_logger;
}

void freeCheckLog() {
    g_logger.reset();
}

std::string startCheckLine(const std::string& stamp, const std::string& address) {
    return stamp + ":" + " Start checking " + address;
}

std::string endCheckLine(const std::string& stamp, const std::string& summary) {
    return stamp + ":" + summary;
}

std::string cancelCheckLine(const std::string& stamp) {
    return stamp + ": Cancel check";
}

std::string timeStamp() {
    return timeStamp(QDateTime::currentDateTime());
}

std::string timeStamp(const QDateTime& moment) {
    return reportDateTime(moment);
}

} // namespace ypk
