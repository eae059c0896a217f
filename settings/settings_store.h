#pragma once

// Every stored setting in one table: its section and key, the field it
// fills, when it is written and, for numbers, its range. Loading, saving,
// the options dialog's defaults and the command line's --config all go
// through it. No widgets. GUI thread only.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <QDateTime>

#include "engine/result.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace ypk {

struct SettingKey {
    using Field = std::variant<bool Settings::*, std::int32_t Settings::*, std::string Settings::*,
                               std::vector<std::string> Settings::*, QDateTime Settings::*>;
    enum class Form {
        Plain,
        Scrambled, // a text kept as the scrambled password form
        Clamped,   // a number brought into its range instead of read as the default
    };
    const char* section;
    const char* key;
    Field field;
    std::int32_t low = 0; // range of a number
    std::int32_t high = 0;
    // Written on save when this holds of the settings; null: always. Keys
    // written only under a condition keep their old line otherwise.
    bool (*written)(const Settings&) = nullptr;
    Form form = Form::Plain;
    bool saved = true; // false: read only (kept by hand in the file)
};

// The table, in the order keys are written.
std::span<const SettingKey> settingKeys();

// Reads every key of the table (defaults for absent or unreadable ones).
// localPath defaults to the user's home folder.
Settings readSettings(const IniFile& file);

// Reads the settings and runs the history expiry: when now is past lastday
// plus clearInterval days, the history is emptied and lastday becomes now,
// both written at once. now is the moment of loading.
Settings loadSettings(IniFile& file, const QDateTime& now = QDateTime::currentDateTime());

// Writes every saved key in table order, some only under their condition,
// in one replacement of the file. Fails with "Unable to write to <path>".
Result<> saveSettings(const Settings& settings, IniFile& file);

// The settings of the running program and their file. Keeps them and the
// file in step: whatever changes is written at once.
class SettingsStore {
public:
    // What saving does besides writing the file: the start-up entry. A hook
    // fails with the text to show.
    struct Hooks {
        std::function<Result<>()> addToStartup;
        std::function<Result<>()> removeFromStartup;
    };

    explicit SettingsStore(std::string path, Hooks hooks = {});

    const std::string& path() const { return m_path; }
    const Settings& settings() const { return m_settings; }

    // Loads the file (with the history expiry) as of now.
    void load(const QDateTime& now = QDateTime::currentDateTime());

    // The settings a dialog edited: every value with a control is taken;
    // what has none (history, last address, local folder, lastday) stays as
    // the store holds it. Writes the file and the start-up entry. On failure
    // the store keeps its settings and returns the reason.
    Result<> apply(const Settings& edited);

    // The address history, the last address and the local folder, written
    // as soon as they change. Fail with the reason; the store holds the new
    // values either way, so the running program goes on with them.
    Result<> setLastUrl(const std::string& address);
    // A checked address: the last address, and in the history.
    Result<> remember(const std::string& address);
    Result<> removeFromHistory(const std::string& address);
    Result<> clearHistory();
    Result<> setLocalPath(const std::string& folder);
    // The main window's place and size and its columns, written at once.
    Result<> setWindowState(const std::string& geometry, const std::string& columns);

private:
    Result<> writeKeys(const std::vector<const char*>& keys);

    std::string m_path;
    Hooks m_hooks;
    Settings m_settings;
};

} // namespace ypk
