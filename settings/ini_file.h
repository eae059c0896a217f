#pragma once

// The settings file: an INI text read and written with the profile-file
// rules the stored files depend on. Every line the program does not write
// stays as it was, byte for byte. GUI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ypk {

// Longest value read back; longer values are cut.
inline constexpr std::size_t MaxIniValue = 2047;

// Largest settings file read; a larger one is refused as a whole.
inline constexpr std::uintmax_t MaxIniFileSize = 4 * 1024 * 1024;

class IniFile {
public:
    // Reads path; a missing or unreadable file reads as empty. A file opened
    // for reading only takes writes in memory and never touches the disk.
    explicit IniFile(std::string path, bool readOnly = false);

    const std::string& path() const { return m_path; }
    // Why the file could not be read ("cannot read ...", "... larger than
    // 4 MiB"); empty when it was read or does not exist. Such a file reads
    // as empty and is never written.
    const std::string& loadError() const { return m_loadError; }

    // The value of key in section (names matched without case), blanks
    // around it dropped, one pair of enclosing quotes removed, at most
    // MaxIniValue characters; nothing when the key is absent.
    std::optional<std::string> read(const std::string& section, const std::string& key) const;
    // Read, or fallback when the key is absent.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;

    // Sets key in section: its line is replaced where it stands, else the
    // key is appended to its section, else the section is appended. The file
    // is written at once, through a new file renamed over the old one, so a
    // failure leaves the old file as it was. Fails when the file cannot be
    // written.
    [[nodiscard]] bool write(const std::string& section, const std::string& key,
                             const std::string& value);

    // Takes key out of every section of that name, as write saves; true
    // when it is gone (or was never there).
    [[nodiscard]] bool remove(const std::string& section, const std::string& key);

    // From here on writes stay in memory until commit, so that a group of
    // keys reaches the disk together or not at all: a process killed in the
    // middle of a save leaves the old file.
    void beginBatch();
    // Writes the file once with every write since beginBatch. On failure the
    // file and the values read stay as they were before the batch.
    [[nodiscard]] bool commit();

private:
    struct Line {
        std::string text;        // without its line end
        const char* ending = ""; // "\n", "\r\n" or "" (the last line); a literal
    };
    // Index of the first line of every section with this name, in order.
    std::vector<std::size_t> sectionsNamed(const std::string& section) const;
    // The line holding key within the section starting at line start, or npos.
    std::size_t findKey(std::size_t start, const std::string& key) const;
    bool save() const;

    std::string m_path;
    bool m_readOnly;
    std::vector<Line> m_lines;
    const char* m_newLine = "\n"; // line end of lines this file gains
    bool m_batch = false;
    std::vector<Line> m_beforeBatch;
    std::string m_loadError;
};

} // namespace ypk
