#pragma once

// The log file: one line per started, finished and stopped check.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <QDateTime>

namespace ypk {

// Writes lines to one file, each ended by CR LF and flushed at once. The
// file is cut to zero at construction; when it cannot be opened every line
// is dropped. Any thread.
class LogFile {
public:
    explicit LogFile(const std::string& fileName);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void writeLine(const std::string& text);
    bool isOpen() const { return m_file != nullptr; }

private:
    std::mutex m_lock; // held for each line's write and flush
    std::FILE* m_file = nullptr;
};

// The program's log: "ypk.log" in the working folder.
class CheckLog {
public:
    CheckLog();
    void writeLine(const std::string& text) { m_logger->writeLine(text); }

private:
    std::unique_ptr<LogFile> m_logger;
};

// The one log of the program, made at the first call. GUI thread only.
CheckLog& checkLog();
// Frees the log (at program end); the next Logger() makes a new one.
void freeCheckLog();

// The lines the main window logs, after the time stamp stamp.
std::string startCheckLine(const std::string& stamp, const std::string& address);
std::string endCheckLine(const std::string& stamp, const std::string& summary);
std::string cancelCheckLine(const std::string& stamp);

// The time stamp of log lines: the local date and time in the locale's
// short date and long time formats.
std::string timeStamp();
// The time stamp of a given moment (the next check's time, say).
std::string timeStamp(const QDateTime& moment);

} // namespace ypk
