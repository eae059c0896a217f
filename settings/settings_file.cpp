/*
 * Picks the location of config.ini and converts setting values to and from the text kept in it.
 * The functions hold no state between calls and share only constants, so they can be called in any
 * order. Dates, passwords, secrets and the history each have a writer and a reader that must
 * change together, or values already stored stop reading back. revealText accepts two forms: text
 * with the prefix is decoded here, anything else goes through unscramblePassword.
 */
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
std::string rotatedAlphabet(int j, int k) {
    // The modulo brings any k, even a negative one, into 0..91. For j = 1 and k = 75 the sum is
    // 102, so n is 10 and the last ten characters move to the front.
    const int n = ((Shift[static_cast<std::size_t>(j - 1)] + k) % 92 + 92) % 92;
    // With n = 0 the first part is substr(92), which is allowed at the very end and gives an empty
    // piece.
    return std::string(Alphabet.substr(92 - static_cast<std::size_t>(n))) +
           std::string(Alphabet.substr(0, 92 - static_cast<std::size_t>(n)));
}

// Position (from 1) in the scrambled text of the j-th data character.
std::size_t dataPosition(int j) {
    // Positions 13 and 24 are skipped because they carry the shift k and the length: j = 12 stays
    // at 12, 13 goes to 14, 22 to 23, 23 to 25 and 32 to 34.
    if (j <= 12)
        return static_cast<std::size_t>(j);
    if (j <= 22)
        return static_cast<std::size_t>(j + 1);
    return static_cast<std::size_t>(j + 2);
}

} // namespace

std::optional<long long> readWholeNumber(const std::string& text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    // Refuses an empty text and a lone sign. The limit of 12 digits, leading zeros included, keeps
    // the sum below from overflowing.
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

namespace {

std::string executableFolder() {
    std::error_code error;
    // On Linux this link names the running program. If it cannot be read, the empty result sends
    // configFilePath to the user's folder.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

} // namespace

std::string configFilePath() {
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        const fs::path beside = fs::path(folder) / "config.ini";
        std::error_code error;
        // A file already there wins even when the folder cannot be written; without one, the
        // folder must be writable.
        if (fs::exists(beside, error) || access(folder.c_str(), W_OK) == 0)
            return beside.string();
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const fs::path base =
        xdg && *xdg ? fs::path(xdg) : fs::path(QDir::homePath().toStdString()) / ".config";
    // The error_code form keeps a failure to create the folder from throwing; the path is returned
    // either way.
    std::error_code error;
    fs::create_directories(base / "ypk", error);
    return (base / "ypk" / "config.ini").string();
}

std::string formatLastDay(const QDateTime& time) {
    // Leaving out midnight loses nothing, since parseLastDay gives a bare date the time 00:00.
    // Fractions of a second are dropped.
    if (time.time() == QTime(0, 0))
        return time.toString("yyyy-MM-dd").toStdString();
    return time.toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

std::optional<QDateTime> parseLastDay(const std::string& text) {
    const QString value = QString::fromStdString(text).trimmed();
    // The full form goes first; a bare date fails it and is tried next.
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
        // At most eight digits after 0x, so the value stays within 32 bits before it is clamped.
        bool ok = text.size() <= 2 + 8;
        for (std::size_t i = 2; ok && i < text.size(); ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            // A bad digit ends the loop, and the spoiled value is replaced by 10 below.
            ok = digit >= 0;
            value = value * 16 + digit;
        }
        if (!ok)
            value = 10;
    } else {
        value = readWholeNumber(text).value_or(10);
    }
    // "0x1F" gives 31, "-3" is raised to the minimum, and "0x" alone is no number and gives 10.
    return static_cast<int>(std::clamp<long long>(value, MinThreads, MaxThreads));
}

std::string scramblePassword(const std::string& plain) {
    const std::size_t length = plain.size();
    // Only the first 32 bytes are stored. Shorter passwords are filled up from the alphabet, and
    // the stored length tells the reader where to stop.
    std::string work = plain.substr(0, 32);
    if (length < 32)
        work += Alphabet.substr(0, 32 - length);
    unsigned long sum = 0;
    for (const char c : plain)
        sum += static_cast<unsigned char>(c);
    // k is 0..89, so adding 33 gives a printable character. For "abc" the sum is 294, k is 24 and
    // is stored as '9'; the length 3 is stored as '$'.
    const int k = static_cast<int>(sum % 90);

    std::string result(34, ' ');
    result[12] = static_cast<char>(k + 33);
    // Lengths above 93 are all too long to read back; keep the byte printable.
    result[23] = static_cast<char>(std::min<std::size_t>(length, 93) + 33);
    for (int j = 1; j <= 32; ++j) {
        const int c = static_cast<unsigned char>(work[static_cast<std::size_t>(j - 1)]);
        char out = ' ';
        // The 92 codes 33..124 match the alphabet's 92 places. Any other byte is stored as a
        // blank, which the alphabet does not contain.
        if (c >= 33 && c <= 124)
            out = rotatedAlphabet(j, k)[static_cast<std::size_t>(c - 33)];
        result[dataPosition(j) - 1] = out;
    }
    return result;
}

std::string unscramblePassword(const std::string& scrambled) {
    // Counts positions from 1 and reads blanks past the end. A text shorter than 24 characters
    // therefore yields -1 for k or for the length and is rejected below.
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
        const std::string rotated = rotatedAlphabet(j, k);
        // Reverses the lookup: index 64 in the rotated alphabet is code 97, 'a'. A character not
        // found, such as a blank, becomes '}', code 125, the first one past the alphabet's range.
        const std::size_t i = rotated.find(static_cast<char>(at(dataPosition(j))));
        plain += i == std::string::npos ? '}' : static_cast<char>(i + 1 + 32);
    }
    return plain;
}

namespace {

constexpr std::string_view ObscuredPrefix = "~1:";

// The same bytes for the same length: mixing twice gives the text back.
std::string mixed(std::string text) {
    // The state starts afresh on every call, which lets revealText undo obscureText. Changing the
    // start or the step makes stored secrets unreadable.
    std::uint32_t state = 0x9E3779B9u;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(static_cast<unsigned char>(c) ^ (state >> 24));
    }
    return text;
}

} // namespace

std::string obscureText(const std::string& plain) {
    // An empty text is kept without the prefix; revealText then passes it to unscramblePassword,
    // which returns it empty.
    if (plain.empty())
        return plain;
    return std::string(ObscuredPrefix) +
           QByteArray::fromStdString(mixed(plain)).toBase64().toStdString();
}

std::string revealText(const std::string& kept) {
    if (kept.rfind(ObscuredPrefix, 0) != 0)
        return unscramblePassword(kept);
    // Strict decoding: one invalid character gives an empty result instead of partly decoded
    // bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(kept.substr(ObscuredPrefix.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? mixed(decoded.decoded.toStdString()) : std::string();
}

std::string joinHistory(const std::vector<std::string>& entries) {
    // Without the quotes, a single empty entry would look the same as an empty list.
    if (entries.size() == 1 && entries.front().empty())
        return "\"\"";
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ',';
        const std::string& entry = entries[i];
        // The unsigned comparison keeps UTF-8 bytes above 127 from counting as control characters.
        // The entry a "b" is written as "a ""b""".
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
    // Each pass starts on a non-blank character and consumes at least one, so the loop ends on any
    // input.
    while (pos < n) {
        std::string entry;
        if (text[pos] == '"') {
            ++pos;
            // If the closing quote is missing, the entry runs to the end of the text.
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
            // A blank ends an unquoted entry just as a comma does, so "a b" gives two entries.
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
