#include "settings/settings_store.h"

#include <algorithm>

#include <QString>

#include "engine/text.h"
#include "settings/settings_file.h"
#include "settings/site_entry.h"

namespace ypk {

namespace {

using S = Settings;

// What a hand-edited number came to: "interval=abc is no number from 1 to
// 10080; 60 is used".
std::string numberNote(const Option& key, const std::string& text, std::int32_t used) {
    return std::string(key.key) + "=" + text + " is no number from " + std::to_string(key.low) +
           " to " + std::to_string(key.high) + "; " + std::to_string(used) + " is used";
}

// Reads one key into settings; an absent or unreadable value leaves the
// default there, and a number out of its range is told in *notes.
void readKey(const Option& key, const IniFile& file, Settings& settings,
             std::vector<std::string>* notes) {
    const std::optional<std::string> text = file.read(key.section, key.key);
    if (!text)
        return;
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(settings.*member)>;
            T& value = settings.*member;
            if constexpr (std::is_same_v<T, bool>) {
                value = QString::fromStdString(*text).compare("true", Qt::CaseInsensitive) == 0;
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                const std::string written = trimText(*text);
                if (key.form == Option::Form::Clamped) {
                    value = readMaxThread(*text);
                    if (notes && readWholeNumber(*text) != value && !written.starts_with("0x") &&
                        !written.starts_with("0X"))
                        notes->push_back(numberNote(key, written, value));
                    return;
                }
                const std::optional<long long> number = readWholeNumber(*text);
                if (number && *number >= key.low && *number <= key.high)
                    value = static_cast<std::int32_t>(*number);
                else if (notes)
                    notes->push_back(numberNote(key, written, value));
            } else if constexpr (std::is_same_v<T, std::string>) {
                value = key.form == Option::Form::Scrambled ? unscramblePassword(*text)
                        : key.secret                        ? revealText(*text)
                                                            : *text;
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                value = splitHistory(key.secret ? revealText(*text) : *text);
                std::erase_if(value, [](const std::string& entry) { return entry.empty(); });
            } else {
                if (const std::optional<QDateTime> time = parseLastDay(*text))
                    value = *time;
            }
        },
        key.field);
}

// A text as the file must hold it to read back the same: the reader drops
// blanks around a value and one pair of enclosing quotes, so a text that
// begins or ends with either is put inside quotes of its own.
std::string kept(const std::string& text) {
    if (text.empty())
        return text;
    auto edge = [](char c) { return c == '"' || c == '\'' || c == ' ' || c == '\t'; };
    return edge(text.front()) || edge(text.back()) ? "\"" + text + "\"" : text;
}

std::string keyText(const Option& key, const Settings& settings) {
    return std::visit(
        [&](auto member) -> std::string {
            using T = std::remove_cvref_t<decltype(settings.*member)>;
            const T& value = settings.*member;
            if constexpr (std::is_same_v<T, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return std::to_string(value);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Inside double quotes, which the reader takes off: the
                // scrambled text may itself begin or end with a blank or a quote.
                if (key.form == Option::Form::Scrambled)
                    return "\"" + scramblePassword(value) + "\"";
                return kept(key.secret ? obscureText(value) : value);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                return kept(key.secret ? obscureText(joinHistory(value)) : joinHistory(value));
            } else {
                return formatLastDay(value);
            }
        },
        key.field);
}

// Letter case aside; texts that read the same (bytes that are no UTF-8 all
// read as one sign) go by their bytes, so the order is one whatever the
// order they came in, and a saved history reads back as it was.
bool lessWithoutCase(const std::string& a, const std::string& b) {
    const int order =
        QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
}

bool sameWithoutCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The sites of the timed checks, one a line (site1=, site2=, ...); files
// before that held them all on one line, list=, which is still read.
constexpr const char* SitesSection = "sites";
std::string siteKey(std::size_t index) {
    return "site" + std::to_string(index + 1);
}

std::optional<std::vector<std::string>> readSiteLines(const IniFile& file) {
    std::vector<std::string> sites;
    while (const std::optional<std::string> line = file.read(SitesSection, siteKey(sites.size())))
        sites.push_back(*line);
    if (sites.empty())
        return std::nullopt;
    std::erase_if(sites, [](const std::string& site) { return trimText(site).empty(); });
    return sites;
}

bool writeSiteLines(IniFile& file, const std::vector<std::string>& sites) {
    // An empty list= says that there are none, so that the file is not
    // taken for one from before the list.
    bool ok =
        sites.empty() ? file.write(SitesSection, "list", "") : file.remove(SitesSection, "list");
    std::size_t index = 0;
    for (; index < sites.size(); ++index)
        ok = file.write(SitesSection, siteKey(index), kept(sites[index])) && ok;
    // Fewer sites than before: the rest go, so that none comes back.
    for (; file.read(SitesSection, siteKey(index)); ++index)
        ok = file.remove(SitesSection, siteKey(index)) && ok;
    return ok;
}

} // namespace

Settings readSettings(const IniFile& file, std::vector<std::string>* notes) {
    Settings settings = defaultSettings();
    for (const Option& key : optionTable())
        readKey(key, file, settings, notes);
    // Older files kept the dialog's examples as values; they were never a
    // real address (example.com takes no mail).
    for (auto [field, example] :
         {std::pair{&S::emailFrom, "someone@example.com"},
          std::pair{&S::emailTo, "someone@example.com"}, std::pair{&S::smtp, "mail.example.com"},
          std::pair{&S::username, "someone"}}) {
        if (settings.*field == example)
            (settings.*field).clear();
    }
    std::sort(settings.history.begin(), settings.history.end(), lessWithoutCase);
    const std::optional<std::vector<std::string>> siteLines = readSiteLines(file);
    if (siteLines)
        settings.sites = *siteLines;
    // A file from before the list of sites: the address the timed checks
    // watched becomes its first site, with their interval.
    if (!siteLines && !file.read(SitesSection, "list") && settings.autoCheck) {
        const std::string last = trimText(settings.lastUrl);
        if (!last.empty())
            settings.sites = {siteEntryText({last, settings.interval, true, true, true})};
    }
    return settings;
}

Settings loadSettings(IniFile& file, const QDateTime& now, std::vector<std::string>* notes) {
    Settings settings = readSettings(file, notes);
    // The period starts at the moment of loading, as its text reads back.
    const QDateTime loadedAt = *parseLastDay(formatLastDay(now));
    if (!settings.lastDay.isValid())
        settings.lastDay = loadedAt;
    if (now > settings.lastDay.addDays(settings.clearInterval)) {
        settings.history.clear();
        settings.lastDay = loadedAt;
        // A failed write leaves the file as it was; the history is empty for
        // this run either way.
        file.beginBatch();
        (void)file.write("check", "lastday", formatLastDay(now));
        (void)file.write("check", "allURLs", "");
        (void)file.commit();
    }
    return settings;
}

Result<> saveSettings(const Settings& settings, IniFile& file) {
    // A secret or a list cut by the reader would read back as something
    // else (an obscured text cut reads as nothing): refused before any key
    // is written. The address history is cut, as it always was.
    for (const std::string& site : settings.sites) {
        if (kept(site).size() > MaxIniValue)
            return failure("A site of the timed checks is too long to keep: " +
                           std::to_string(kept(site).size()) + " characters of " +
                           std::to_string(MaxIniValue) + ".");
    }
    for (const Option& key : optionTable()) {
        const bool list = std::holds_alternative<std::vector<std::string> Settings::*>(key.field);
        if (key.form == Option::Form::Site ||
            (!key.secret && !(list && key.field != optionNamed("allURLs").field)))
            continue;
        if (const std::size_t size = keyText(key, settings).size(); size > MaxIniValue)
            return failure("The setting " + std::string(key.key) +
                           " is too long to keep: " + std::to_string(size) + " characters of " +
                           std::to_string(MaxIniValue) + " once stored.");
    }
    // Every key reaches the file in one replacement of it, or none does.
    file.beginBatch();
    bool ok = true;
    for (const Option& key : optionTable()) {
        if (key.form == Option::Form::Site)
            ok = writeSiteLines(
                     file, settings.*std::get<std::vector<std::string> Settings::*>(key.field)) &&
                 ok;
        else if (key.saved && (!key.written || key.written(settings)))
            ok = file.write(key.section, key.key, keyText(key, settings)) && ok;
    }
    ok = file.commit() && ok;
    if (!ok)
        return failure("Unable to write to " + file.path());
    return done();
}

SettingsStore::SettingsStore(std::string path, Hooks hooks)
    : m_path(std::move(path)), m_hooks(std::move(hooks)), m_settings(defaultSettings()) {}

void SettingsStore::load(const QDateTime& now) {
    IniFile file(m_path);
    m_loadNotes.clear();
    m_settings = loadSettings(file, now, &m_loadNotes);
}

Result<> SettingsStore::apply(const Settings& edited) {
    Settings next = edited;
    next.history = m_settings.history;
    next.lastUrl = m_settings.lastUrl;
    next.localPath = m_settings.localPath;
    next.lastDay = m_settings.lastDay;
    // What is only kept by hand in the file has no control either.
    for (const Option& row : optionTable()) {
        if (!row.saved)
            std::visit([&](auto field) { next.*field = m_settings.*field; }, row.field);
    }
    next.windowGeometry = m_settings.windowGeometry;
    next.treeColumns = m_settings.treeColumns;
    IniFile file(m_path);
    if (Result<> saved = saveSettings(next, file); !saved)
        return saved;
    const bool startupChanged = next.autoStart != m_settings.autoStart;
    m_settings = std::move(next);
    if (startupChanged) {
        const auto& hook = m_settings.autoStart ? m_hooks.addToStartup : m_hooks.removeFromStartup;
        if (hook)
            return hook();
    }
    return done();
}

Result<> SettingsStore::writeKeys(const std::vector<const char*>& names) {
    IniFile file(m_path);
    file.beginBatch();
    bool ok = true;
    for (const char* name : names) {
        const Option& key = optionNamed(name);
        ok = file.write(key.section, key.key, keyText(key, m_settings)) && ok;
    }
    if (!file.commit() || !ok)
        return failure("Unable to write to " + m_path);
    return done();
}

Result<> SettingsStore::setLastUrl(const std::string& address) {
    if (address == m_settings.lastUrl)
        return done();
    m_settings.lastUrl = address;
    return writeKeys({"lasturl"});
}

Result<> SettingsStore::remember(const std::string& address) {
    std::vector<const char*> changed;
    auto& history = m_settings.history;
    const bool known = std::any_of(history.begin(), history.end(), [&](const std::string& entry) {
        return sameWithoutCase(entry, address);
    });
    if (!known && !address.empty()) {
        history.insert(std::upper_bound(history.begin(), history.end(), address, lessWithoutCase),
                       address);
        changed.insert(changed.end(), {"allURLs", "lastday"});
    }
    if (address != m_settings.lastUrl) {
        m_settings.lastUrl = address;
        changed.push_back("lasturl");
    }
    // Both in one write of the file.
    return changed.empty() ? done() : writeKeys(changed);
}

Result<> SettingsStore::removeFromHistory(const std::string& address) {
    const auto removed = std::erase(m_settings.history, address);
    if (removed == 0)
        return done();
    return writeKeys({"allURLs"});
}

Result<> SettingsStore::clearHistory() {
    m_settings.history.clear();
    return writeKeys({"allURLs"});
}

Result<> SettingsStore::setWindowState(const std::string& geometry, const std::string& columns) {
    if (geometry == m_settings.windowGeometry && columns == m_settings.treeColumns)
        return done();
    m_settings.windowGeometry = geometry;
    m_settings.treeColumns = columns;
    return writeKeys({"geometry", "columns"});
}

Result<> SettingsStore::setLocalPath(const std::string& folder) {
    if (folder == m_settings.localPath)
        return done();
    m_settings.localPath = folder;
    return writeKeys({"localpath"});
}

} // namespace ypk
