#include "settings/settings_store.h"

#include <algorithm>
#include <array>

#include <QString>

#include "settings/settings_file.h"

namespace ypk {

namespace {

using S = Settings;

bool whenProxy(const S& s) {
    return s.useProxy;
}
bool whenLevel(const S& s) {
    return !s.checkAll;
}
bool whenAutoCheck(const S& s) {
    return s.autoCheck;
}
bool whenAuth(const S& s) {
    return s.needAuth;
}
bool whenMail(const S& s) {
    return s.emailNotify;
}
bool whenWindowKnown(const S& s) {
    return !s.windowGeometry.empty();
}
bool whenDated(const S& s) {
    return s.lastDay.isValid();
}

const std::array Keys = {
    SettingKey{"Proxy", "autoCheck", &S::autoCheckProxy},
    SettingKey{"Proxy", "useproxy", &S::useProxy},
    SettingKey{"Proxy", "address", &S::proxyAddress, 0, 0, whenProxy},
    SettingKey{"Proxy", "port", &S::proxyPort, 1, 65535, whenProxy},
    SettingKey{"level", "checkAll", &S::checkAll},
    SettingKey{"level", "level", &S::checkLevel, 1, MaxLevel, whenLevel},
    SettingKey{"display", "autoExpand", &S::autoExpand},
    SettingKey{"check", "autoStart", &S::autoStart},
    SettingKey{"check", "checkAtStart", &S::checkAtStart},
    SettingKey{"check", "autoCheck", &S::autoCheck},
    SettingKey{"check", "interval", &S::interval, 1, MaxInterval, whenAutoCheck},
    SettingKey{"check", "clearinterval", &S::clearInterval, 0, MaxClearInterval},
    SettingKey{"check", "lastday", &S::lastDay, 0, 0, whenDated},
    SettingKey{"Notify", "NeedAuth", &S::needAuth},
    SettingKey{"Notify", "Username", &S::username, 0, 0, whenAuth},
    SettingKey{"Notify", "Password", &S::password, 0, 0, whenAuth, SettingKey::Form::Scrambled},
    SettingKey{"Notify", "EmailNotify", &S::emailNotify},
    SettingKey{"Notify", "EmailFrom", &S::emailFrom, 0, 0, whenMail},
    SettingKey{"Notify", "EmailTo", &S::emailTo, 0, 0, whenMail},
    SettingKey{"Notify", "SMTP", &S::smtp, 0, 0, whenMail},
    SettingKey{"Notify", "SMTPPort", &S::smtpPort, 0, 65535, whenMail},
    SettingKey{"Notify", "SMTPSecurity", &S::smtpSecurity, 0, 0, whenMail},
    SettingKey{"Notify", "onlyOnChange", &S::onlyOnChange, 0, 0, whenMail},
    SettingKey{"Notify", "webhookUrl", &S::webhookUrl, 0, 0, nullptr, SettingKey::Form::Scrambled},
    SettingKey{"Notify", "webhookFormat", &S::webhookFormat},
    SettingKey{"Notify", "failuresBeforeAlert", &S::failuresBeforeAlert, 1, MaxFailuresBeforeAlert,
               whenMail},
    SettingKey{"check", "allURLs", &S::history},
    SettingKey{"check", "lasturl", &S::lastUrl},
    SettingKey{"check", "localpath", &S::localPath},
    SettingKey{"check", "maxThread", &S::maxThread, MinThreads, MaxThreads, nullptr,
               SettingKey::Form::Clamped},
    SettingKey{"check", "hostConnections", &S::hostConnections, MinThreads, MaxThreads},
    SettingKey{"check", "hostInterval", &S::hostInterval, 0, MaxHostInterval},
    SettingKey{"check", "resources", &S::resources},
    SettingKey{"check", "fragments", &S::fragments},
    SettingKey{"check", "userAgent", &S::userAgent},
    SettingKey{"check", "outsideLinks", &S::outsideLinks},
    SettingKey{"check", "confirmDelay", &S::confirmDelay, 0, MaxConfirmDelay},
    SettingKey{"check", "cacheAge", &S::cacheAge, 0, MaxCacheAge},
    // Only read: a user who wants a faster pace writes it into the file.
    SettingKey{"check", "walkDelay", &S::walkDelay, 0, MaxWalkDelay, nullptr,
               SettingKey::Form::Plain, false},
    SettingKey{"Window", "geometry", &S::windowGeometry, 0, 0, whenWindowKnown},
    SettingKey{"Window", "columns", &S::treeColumns, 0, 0, whenWindowKnown},
};

// Reads one key into settings; an absent or unreadable value leaves the
// default there.
void readKey(const SettingKey& key, const IniFile& file, Settings& settings) {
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
                if (key.form == SettingKey::Form::Clamped) {
                    value = readMaxThread(*text);
                    return;
                }
                const std::optional<long long> number = readWholeNumber(*text);
                if (number && *number >= key.low && *number <= key.high)
                    value = static_cast<std::int32_t>(*number);
            } else if constexpr (std::is_same_v<T, std::string>) {
                value = key.form == SettingKey::Form::Scrambled ? unscramblePassword(*text) : *text;
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                value = splitHistory(*text);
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

std::string keyText(const SettingKey& key, const Settings& settings) {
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
                return key.form == SettingKey::Form::Scrambled
                           ? "\"" + scramblePassword(value) + "\""
                           : kept(value);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                return kept(joinHistory(value));
            } else {
                return formatLastDay(value);
            }
        },
        key.field);
}

const SettingKey& keyNamed(const char* name) {
    for (const SettingKey& key : Keys) {
        if (std::string_view(key.key) == name)
            return key;
    }
    std::abort(); // a name in this file that the table lacks
}

bool lessWithoutCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

bool sameWithoutCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

std::span<const SettingKey> settingKeys() {
    return Keys;
}

Settings readSettings(const IniFile& file) {
    Settings settings = defaultSettings();
    for (const SettingKey& key : Keys)
        readKey(key, file, settings);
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
    return settings;
}

Settings loadSettings(IniFile& file, const QDateTime& now) {
    Settings settings = readSettings(file);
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
    // Every key reaches the file in one replacement of it, or none does.
    file.beginBatch();
    bool ok = true;
    for (const SettingKey& key : Keys) {
        if (key.saved && (!key.written || key.written(settings)))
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
    m_settings = loadSettings(file, now);
}

Result<> SettingsStore::apply(const Settings& edited) {
    Settings next = edited;
    next.history = m_settings.history;
    next.lastUrl = m_settings.lastUrl;
    next.localPath = m_settings.localPath;
    next.lastDay = m_settings.lastDay;
    next.walkDelay = m_settings.walkDelay;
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
        const SettingKey& key = keyNamed(name);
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
