/*
 * Keeps an INI text as a list of lines, each with its own line end, and has no parsed table beside
 * it: every lookup scans the lines again. read, write and remove find their place through
 * sectionsNamed and then findKey. Changes are made in the list first and then saved by writing all
 * lines out; if that fails, the list goes back to its earlier copy, so memory and disk agree.
 * Between beginBatch and commit the saving is put off and one copy serves the whole group. A load
 * error blocks every save.
 */
#include "settings/ini_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ypk {

namespace {

// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 letters,
// must match exactly.
std::string lowerText(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Drops spaces and tabs at both ends.
std::string trimBlanks(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

// The section name of a "[name]" line, lower-cased; nothing for other lines.
std::optional<std::string> sectionName(const std::string& line) {
    const std::string trimmed = trimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    // Text after the bracket is ignored, so " [ Mail ] x" names the section "mail". Without a
    // closing bracket the line is no section start and does not end the section before it.
    const std::size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return lowerText(trimBlanks(trimmed.substr(1, close - 1)));
}

// The key of a "key=value" line, lower-cased; nothing for other lines.
std::optional<std::string> keyName(const std::string& line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    // A line commented out as ";port=25" yields the key ";port" and so does not match "port".
    return lowerText(trimBlanks(line.substr(0, equals)));
}

} // namespace

IniFile::IniFile(std::string path, bool readOnly) : m_path(std::move(path)), m_readOnly(readOnly) {
    std::error_code error;
    const auto status = std::filesystem::status(m_path, error);
    // A missing file is not a load error: the list stays empty, and the first write creates the
    // file.
    if (!std::filesystem::exists(status))
        return;
    std::ifstream in(m_path, std::ios::binary);
    // The type is tested as well because opening a directory for reading can succeed on some
    // systems.
    if (!in || !std::filesystem::is_regular_file(status)) {
        m_loadError = "cannot read the settings file '" + m_path + "'";
        return;
    }
    if (std::filesystem::file_size(m_path, error) > MaxIniFileSize) {
        m_loadError = "the settings file '" + m_path + "' is larger than 4 MiB";
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        Line line;
        // Only a last line without a line end gets here, and it keeps the empty ending. "a\nb"
        // gives two lines; "a\n" gives one, with no empty line after it.
        if (lf == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            line.text = text.substr(pos, lf - pos);
            line.ending = "\n";
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.ending = "\r\n";
            }
            pos = lf + 1;
        }
        m_lines.push_back(std::move(line));
    }
    // Added lines follow the first line's style, so a file with "\r\n" gains "\r\n" lines. An
    // empty file, or a single line without an end, leaves the default.
    if (!m_lines.empty() && m_lines.front().ending[0] != '\0')
        m_newLine = m_lines.front().ending;
}

std::vector<std::size_t> IniFile::sectionsNamed(const std::string& section) const {
    const std::string wanted = lowerText(trimBlanks(section));
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines[i].text);
        if (name && *name == wanted)
            found.push_back(i);
    }
    return found;
}

std::size_t IniFile::findKey(std::size_t start, const std::string& key) const {
    const std::string wanted = lowerText(trimBlanks(key));
    // Stops at the next section header of any name, so a key is not taken from a neighboring
    // section. The first match wins when a key is repeated.
    for (std::size_t i = start + 1; i < m_lines.size(); ++i) {
        if (sectionName(m_lines[i].text))
            break;
        const auto name = keyName(m_lines[i].text);
        if (name && *name == wanted)
            return i;
    }
    return std::string::npos;
}

std::optional<std::string> IniFile::read(const std::string& section, const std::string& key) const {
    // Sections may share a name: the first one that has the key decides, and write looks in the
    // same order, so a value written is the one read back.
    for (const std::size_t start : sectionsNamed(section)) {
        const std::size_t at = findKey(start, key);
        if (at == std::string::npos)
            continue;
        const std::string& line = m_lines[at].text;
        // Cut at the first "=", so "a=b=c" has the value "b=c". Blanks are dropped before the
        // quotes, which is why blanks inside quotes survive.
        std::string value = trimBlanks(line.substr(line.find('=') + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.size() > MaxIniValue)
            value.resize(MaxIniValue);
        return value;
    }
    return std::nullopt;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
    return read(section, key).value_or(fallback);
}

bool IniFile::write(const std::string& section, const std::string& key, const std::string& value) {
    // What could not be read is not ours to overwrite.
    if (!m_loadError.empty())
        return false;
    // A batch keeps its own copy for a failed commit.
    std::vector<Line> before;
    if (!m_batch)
        before = m_lines;
    const Line entry{key + "=" + value, m_newLine};
    const std::vector<std::size_t> sections = sectionsNamed(section);
    bool done = false;
    for (const std::size_t start : sections) {
        const std::size_t at = findKey(start, key);
        if (at != std::string::npos) {
            // Only the text changes and the line keeps its own ending. The key takes the caller's
            // spelling.
            m_lines[at].text = entry.text;
            done = true;
            break;
        }
    }
    if (!done && !sections.empty()) {
        // After the section's last line that is not blank.
        const std::size_t start = sections.front();
        // Starting at the header makes this work for an empty section too. Blank lines that
        // separate it from the next section stay below the new key.
        std::size_t last = start;
        for (std::size_t i = start + 1; i < m_lines.size() && !sectionName(m_lines[i].text); ++i) {
            if (!trimBlanks(m_lines[i].text).empty())
                last = i;
        }
        // The last line of the file may have no line end; without one the new entry would be
        // joined to it.
        if (m_lines[last].ending[0] == '\0')
            m_lines[last].ending = m_newLine;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(last) + 1, entry);
        done = true;
    }
    if (!done) {
        if (!m_lines.empty() && m_lines.back().ending[0] == '\0')
            m_lines.back().ending = m_newLine;
        m_lines.push_back({"[" + section + "]", m_newLine});
        m_lines.push_back(entry);
    }
    if (m_batch)
        return true;
    if (!save()) {
        m_lines = before;
        return false;
    }
    return true;
}

bool IniFile::remove(const std::string& section, const std::string& key) {
    if (!m_loadError.empty())
        return false;
    std::vector<Line> before;
    if (!m_batch)
        before = m_lines;
    bool removed = false;
    // Erasing a line shifts the indexes after it, so the search starts over with fresh ones after
    // each erase. It ends after a pass that finds nothing, which also clears repeated keys within
    // one section.
    for (bool again = true; again;) {
        again = false;
        for (const std::size_t start : sectionsNamed(section)) {
            if (const std::size_t at = findKey(start, key); at != std::string::npos) {
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
                again = removed = true;
                break;
            }
        }
    }
    // With nothing removed there is nothing to save, and the file is not touched.
    if (m_batch || !removed)
        return true;
    if (!save()) {
        m_lines = before;
        return false;
    }
    return true;
}

void IniFile::beginBatch() {
    // A second call inside a batch changes nothing: the copy still dates from the first, and one
    // commit ends the batch.
    if (m_batch)
        return;
    m_batch = true;
    m_beforeBatch = m_lines;
}

bool IniFile::commit() {
    if (!m_batch)
        return true;
    // The batch is over whatever the outcome; after a failure its writes are gone and have to be
    // made again.
    m_batch = false;
    if (!m_loadError.empty() || !save()) {
        m_lines = std::move(m_beforeBatch);
        return false;
    }
    m_beforeBatch.clear();
    return true;
}

bool IniFile::save() const {
    // Reported as success, so callers keep their changes in memory.
    if (m_readOnly)
        return true;
    std::string text;
    for (const Line& line : m_lines)
        text += line.text + line.ending;
    // Written whole beside the file, then renamed over it: a failure leaves
    // the old file as it was. The file may hold the SMTP login, so a new one
    // is readable by its owner only; a replaced one keeps its mode.
    const std::string temporary = m_path + ".new";
    struct stat old {};
    const mode_t mode = stat(m_path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The mode given to open is narrowed by the umask and ignored if a ".new" file already exists,
    // so it is set again here.
    bool ok = fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        // One call may take only part of the text, so the loop goes on from what was written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The data must be on the disk before the rename, or a crash could leave the new name with
    // incomplete contents. close runs even after an error, so the descriptor is not leaked.
    ok = ok && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), m_path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace ypk
