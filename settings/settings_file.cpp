#include "settings/settings_file.h"

#include <array>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include <QDir>

namespace ypk {

namespace {

namespace fs = std::filesystem;

// Part of the stored format: changing either breaks every stored password.
constexpr std::string_view Alphabet = "3cF:H']!Y|n$R6VIj+\\QTOih[pX#a\"At7W%?`Gk<S5oPJ/"
                                      "{}D;l8=f*L9s~1-zM(umwZ4^Uy.q@&Ev,Bg)>2xeKrdbC_";
constexpr std::array<int, 32> Shift = {27, 23, 6,  11, 25, 0,  27, 3,  13, 13, 15,
                                       30, 10, 24, 21, 29, 6,  5,  24, 9,  22, 1,
                                       16, 16, 9,  24, 26, 30, 22, 12, 22, 28};
static_assert(Alphabet.size() == 92);

// The alphabet rotated right by (Shift[j] + k) mod 92 places; j from 1.
std::string Rotated(int j, int k) {
    const int n = ((Shift[static_cast<std::size_t>(j - 1)] + k) % 92 + 92) % 92;
    return std::string(Alphabet.substr(92 - static_cast<std::size_t>(n))) +
           std::string(Alphabet.substr(0, 92 - static_cast<std::size_t>(n)));
}

// Position (from 1) in the scrambled text of the j-th data character.
std::size_t DataPosition(int j) {
    if (j <= 12)
        return static_cast<std::size_t>(j);
    if (j <= 22)
        return static_cast<std::size_t>(j + 1);
    return static_cast<std::size_t>(j + 2);
}

bool ReadBool(const IniFile& file, const char* section, const char* key, bool fallback) {
    const std::optional<std::string> text = file.read(section, key);
    if (!text)
        return fallback;
    std::string lower = *text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "true";
}

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

// A decimal whole number, optionally signed; nothing for any other text.
std::optional<long long> ReadWhole(const std::string& text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    if (pos == text.size() || text.size() - pos > 12)
        return std::nullopt;
    long long value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9')
            return std::nullopt;
        value = value * 10 + (text[pos] - '0');
    }
    return negative ? -value : value;
}

std::string ExecutableFolder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

} // namespace

std::string configFilePath() {
    const std::string folder = ExecutableFolder();
    if (!folder.empty()) {
        const fs::path beside = fs::path(folder) / "config.ini";
        std::error_code error;
        if (fs::exists(beside, error) || access(folder.c_str(), W_OK) == 0)
            return beside.string();
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const fs::path base =
        xdg && *xdg ? fs::path(xdg) : fs::path(QDir::homePath().toStdString()) / ".config";
    std::error_code error;
    fs::create_directories(base / "ypk", error);
    return (base / "ypk" / "config.ini").string();
}

std::string formatLastDay(const QDateTime& time) {
    if (time.time() == QTime(0, 0))
        return time.toString("yyyy-MM-dd").toStdString();
    return time.toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

std::optional<QDateTime> parseLastDay(const std::string& text) {
    const QString value = QString::fromStdString(text).trimmed();
    QDateTime time = QDateTime::fromString(value, "yyyy-MM-dd HH:mm:ss");
    if (!time.isValid())
        time = QDateTime(QDate::fromString(value, "yyyy-MM-dd"), QTime(0, 0));
    if (!time.isValid())
        return std::nullopt;
    return time;
}

int readMaxThread(const std::string& text) {
    long long value = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        value = 0;
        bool ok = text.size() <= 2 + 8;
        for (std::size_t i = 2; ok && i < text.size(); ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            ok = digit >= 0;
            value = value * 16 + digit;
        }
        if (!ok)
            value = 10;
    } else {
        value = ReadWhole(text).value_or(10);
    }
    return static_cast<int>(std::clamp<long long>(value, MinThreads, MaxThreads));
}

void updateSettings(const OptionsData& data, Settings& config) {
    const Settings defaults;
    auto whole = [](const std::string& text, long long fallback, long long low, long long high) {
        const std::optional<long long> value = ReadWhole(text);
        return value && *value >= low && *value <= high ? *value : fallback;
    };
    config.useProxy = data.useProxy;
    config.autoCheckProxy = data.autoCheckProxy;
    config.proxyAddress = data.proxyAddress;
    config.proxyPort = data.proxyPort;
    config.checkAll = data.checkAll;
    config.checkLevel =
        static_cast<std::int16_t>(whole(data.level, defaults.checkLevel, -32768, 32767));
    config.autoExpand = data.autoExpand;
    config.autoStart = data.autoStart;
    config.checkAtStart = data.checkAtStart;
    config.autoCheck = data.autoCheck;
    config.interval = static_cast<std::int32_t>(
        whole(data.checkInterval, defaults.interval, INT32_MIN, INT32_MAX));
    config.clearInterval = static_cast<std::int32_t>(
        whole(data.clearInterval, defaults.clearInterval, INT32_MIN, INT32_MAX));
    config.lastUrl = data.lastUrl;
    config.allUrls = data.allUrls;
    config.emailNotify = data.emailNotify;
    config.onlyOnChange = data.onlyOnChange;
    config.failuresBeforeAlert = std::clamp(data.failuresBeforeAlert, 1, MaxFailuresBeforeAlert);
    config.needAuth = data.needAuth;
    config.emailFrom = data.emailFrom;
    config.emailTo = data.emailTo;
    config.smtp = data.smtp;
    config.username = data.username;
    config.password = data.password;
    config.maxThread = std::clamp(data.maxThread, MinThreads, MaxThreads);
    config.hostConnections = std::clamp(data.hostConnections, MinThreads, MaxThreads);
    config.hostInterval = std::clamp(data.hostInterval, 0, MaxHostInterval);
    config.resources = data.resources;
    config.fragments = data.fragments;
}

bool writeSetting(IniFile& file, const std::string& section, const std::string& key,
                  const std::string& value) {
    return file.write(section, key, value);
}

void loadSettings(OptionsData& data, IniFile& file, Settings& config, const QDateTime& now) {
    const OptionsData defaults;
    data.autoStart = ReadBool(file, "check", "autoStart", defaults.autoStart);
    data.checkAtStart = ReadBool(file, "check", "checkAtStart", defaults.checkAtStart);
    data.autoCheck = ReadBool(file, "check", "autoCheck", defaults.autoCheck);
    data.checkInterval = file.readString("check", "interval", defaults.checkInterval);
    data.maxThread = readMaxThread(file.readString("check", "MaxThread", "10"));

    data.clearInterval = file.readString("check", "clearinterval", defaults.clearInterval);
    // The period starts at the moment of loading, as its text reads back.
    const QDateTime loadedAt = *parseLastDay(formatLastDay(now));
    const std::optional<std::string> lastDay = file.read("check", "lastday");
    // A lastday that does not read as a date counts as absent.
    data.lastDay = lastDay ? parseLastDay(*lastDay).value_or(loadedAt) : loadedAt;
    data.lastUrl = file.readString("check", "lasturl", "");
    config.localPath = file.readString("check", "localpath", defaultSettings().localPath);
    // Only read: a user who wants a faster pace writes it into the file.
    const std::optional<long long> walkDelay = ReadWhole(file.readString("check", "walkDelay", ""));
    config.walkDelay = walkDelay && *walkDelay >= 0 && *walkDelay <= 10000
                           ? static_cast<std::int32_t>(*walkDelay)
                           : Settings().walkDelay;
    data.allUrls = file.readString("check", "allURLs", "");
    auto readWhole = [&file](const char* key, int low, int high, int fallback) {
        const std::optional<long long> value = ReadWhole(file.readString("check", key, ""));
        return value && *value >= low && *value <= high ? static_cast<int>(*value) : fallback;
    };
    data.hostConnections =
        readWhole("hostConnections", MinThreads, MaxThreads, defaults.hostConnections);
    data.hostInterval = readWhole("hostInterval", 0, MaxHostInterval, defaults.hostInterval);
    data.resources = ReadBool(file, "check", "resources", defaults.resources);
    data.fragments = ReadBool(file, "check", "fragments", defaults.fragments);

    const long long clearDays = ReadWhole(data.clearInterval).value_or(Settings().clearInterval);
    if (now > data.lastDay.addDays(clearDays)) {
        data.allUrls.clear();
        // A failed write leaves the file as it was; the history is empty for
        // this run either way.
        file.beginBatch();
        (void)writeSetting(file, "check", "lastday", formatLastDay(now));
        (void)writeSetting(file, "check", "allURLs", "");
        (void)file.commit();
    }

    data.proxyAddress = file.readString("Proxy", "address", defaults.proxyAddress);
    data.proxyPort = file.readString("Proxy", "port", defaults.proxyPort);
    data.autoCheckProxy = ReadBool(file, "proxy", "autoCheck", defaults.autoCheckProxy);
    data.useProxy = ReadBool(file, "Proxy", "useProxy", defaults.useProxy);
    data.autoExpand = ReadBool(file, "display", "autoExpand", defaults.autoExpand);
    data.checkAll = ReadBool(file, "level", "checkAll", defaults.checkAll);
    data.level = file.readString("level", "level", defaults.level);

    data.needAuth = ReadBool(file, "Notify", "NeedAuth", defaults.needAuth);
    data.username = file.readString("Notify", "Username", defaults.username);
    data.password = unscramblePassword(file.readString("Notify", "Password", ""));

    data.emailNotify = ReadBool(file, "Notify", "EmailNotify", defaults.emailNotify);
    data.emailFrom = file.readString("Notify", "EmailFrom", defaults.emailFrom);
    data.emailTo = file.readString("Notify", "EmailTo", defaults.emailTo);
    data.smtp = file.readString("Notify", "SMTP", defaults.smtp);
    data.onlyOnChange = ReadBool(file, "Notify", "onlyOnChange", defaults.onlyOnChange);
    const std::optional<long long> failures =
        ReadWhole(file.readString("Notify", "failuresBeforeAlert", ""));
    data.failuresBeforeAlert = failures && *failures >= 1 && *failures <= MaxFailuresBeforeAlert
                                   ? static_cast<int>(*failures)
                                   : defaults.failuresBeforeAlert;

    updateSettings(data, config);
}

std::optional<std::string> saveSettings(const OptionsData& data, IniFile& file, Settings& config,
                                        const SaveHooks& hooks) {
    // Every key reaches the file in one replacement of it, or none does.
    file.beginBatch();
    bool ok = true;
    auto write = [&](const char* section, const char* key, const std::string& value) {
        ok = ok && writeSetting(file, section, key, value);
        return ok;
    };
    write("Proxy", "autoCheck", BoolText(data.autoCheckProxy));
    write("Proxy", "useproxy", BoolText(data.useProxy));
    if (data.useProxy) {
        write("Proxy", "address", data.proxyAddress);
        write("Proxy", "port", data.proxyPort);
    }
    write("level", "checkAll", BoolText(data.checkAll));
    if (!data.checkAll)
        write("level", "level", data.level);
    write("display", "autoExpand", BoolText(data.autoExpand));
    if (write("check", "autoStart", BoolText(data.autoStart))) {
        const auto& hook = data.autoStart ? hooks.addToStartup : hooks.removeFromStartup;
        if (hook) {
            if (std::optional<std::string> failure = hook()) {
                // The keys before it stay written, as the entry failed alone.
                (void)file.commit();
                return failure;
            }
        }
    }
    write("check", "checkAtStart", BoolText(data.checkAtStart));
    write("check", "autoCheck", BoolText(data.autoCheck));
    if (data.autoCheck)
        write("check", "interval", data.checkInterval);
    write("check", "clearinterval", data.clearInterval);
    write("Notify", "NeedAuth", BoolText(data.needAuth));
    if (data.needAuth) {
        write("Notify", "Username", data.username);
        // Inside double quotes, which the reader takes off: the scrambled
        // text may itself begin or end with a blank or a quote.
        write("Notify", "Password", "\"" + scramblePassword(data.password) + "\"");
    }
    write("Notify", "EmailNotify", BoolText(data.emailNotify));
    if (data.emailNotify) {
        write("Notify", "EmailFrom", data.emailFrom);
        write("Notify", "EmailTo", data.emailTo);
        write("Notify", "SMTP", data.smtp);
        write("Notify", "onlyOnChange", BoolText(data.onlyOnChange));
        write("Notify", "failuresBeforeAlert", std::to_string(data.failuresBeforeAlert));
    }
    write("check", "allURLs", data.allUrls);
    write("check", "lasturl", data.lastUrl);
    write("check", "localpath", config.localPath);
    write("check", "maxThread", std::to_string(data.maxThread));
    write("check", "hostConnections", std::to_string(data.hostConnections));
    write("check", "hostInterval", std::to_string(data.hostInterval));
    write("check", "resources", BoolText(data.resources));
    write("check", "fragments", BoolText(data.fragments));
    ok = file.commit() && ok;
    if (!ok)
        return "Unable to write to " + file.path();
    updateSettings(data, config);
    return std::nullopt;
}

std::string scramblePassword(const std::string& plain) {
    const std::size_t length = plain.size();
    std::string work = plain.substr(0, 32);
    if (length < 32)
        work += Alphabet.substr(0, 32 - length);
    unsigned long sum = 0;
    for (const char c : plain)
        sum += static_cast<unsigned char>(c);
    const int k = static_cast<int>(sum % 90);

    std::string result(34, ' ');
    result[12] = static_cast<char>(k + 33);
    // Lengths above 93 are all too long to read back; keep the byte printable.
    result[23] = static_cast<char>(std::min<std::size_t>(length, 93) + 33);
    for (int j = 1; j <= 32; ++j) {
        const int c = static_cast<unsigned char>(work[static_cast<std::size_t>(j - 1)]);
        char out = ' ';
        if (c >= 33 && c <= 124)
            out = Rotated(j, k)[static_cast<std::size_t>(c - 33)];
        result[DataPosition(j) - 1] = out;
    }
    return result;
}

std::string unscramblePassword(const std::string& scrambled) {
    auto at = [&scrambled](std::size_t position) {
        return position <= scrambled.size() ? static_cast<unsigned char>(scrambled[position - 1])
                                            : static_cast<unsigned char>(' ');
    };
    const int k = at(13) - 33;
    const int length = at(24) - 33;
    if (length < 1 || length > 32 || k < 0)
        return {};
    std::string plain;
    for (int j = 1; j <= length; ++j) {
        const std::string rotated = Rotated(j, k);
        const std::size_t i = rotated.find(static_cast<char>(at(DataPosition(j))));
        plain += i == std::string::npos ? '}' : static_cast<char>(i + 1 + 32);
    }
    return plain;
}

std::string joinHistory(const std::vector<std::string>& entries) {
    if (entries.size() == 1 && entries.front().empty())
        return "\"\"";
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ',';
        const std::string& entry = entries[i];
        const bool quote = std::any_of(entry.begin(), entry.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',';
        });
        if (!quote) {
            text += entry;
            continue;
        }
        text += '"';
        for (const char c : entry) {
            if (c == '"')
                text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::vector<std::string> splitHistory(const std::string& text) {
    std::vector<std::string> entries;
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n && blank(text[pos]))
        ++pos;
    while (pos < n) {
        std::string entry;
        if (text[pos] == '"') {
            ++pos;
            while (pos < n) {
                if (text[pos] == '"') {
                    if (pos + 1 < n && text[pos + 1] == '"') {
                        entry += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                entry += text[pos++];
            }
        } else {
            while (pos < n && text[pos] != ',' && !blank(text[pos]))
                entry += text[pos++];
        }
        entries.push_back(std::move(entry));
        while (pos < n && blank(text[pos]))
            ++pos;
        if (pos < n && text[pos] == ',') {
            ++pos;
            while (pos < n && blank(text[pos]))
                ++pos;
            if (pos >= n)
                entries.emplace_back(); // a comma at the very end
        }
    }
    return entries;
}

} // namespace ypk
