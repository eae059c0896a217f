#pragma once

// The settings file: loading and saving every key of the option table, and
// the store that keeps the running program's settings and their file in
// step. No widgets. GUI thread only.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <QDateTime>

#include "engine/result.h"
#include "settings/ini_file.h"
#include "settings/option_table.h"
#include "settings/settings.h"

namespace ypk {

// Reads every key of the table (defaults for absent or unreadable ones).
// localPath defaults to the user's home folder.
// A number that cannot be read or is out of its range keeps its default,
// and is told in *notes ("interval=abc is no number from 1 to 10080; 60 is
// used").
Settings readSettings(const IniFile& file, std::vector<std::string>* notes = nullptr);

// Reads the settings and runs the history expiry: when now is past lastday
// plus clearInterval days, the history is emptied and lastday becomes now,
// both written at once. now is the moment of loading.
Settings loadSettings(IniFile& file, const QDateTime& now = QDateTime::currentDateTime(),
                      std::vector<std::string>* notes = nullptr);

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
    // What the last load found wrong with the file's numbers, to be told.
    const std::vector<std::string>& loadNotes() const { return m_loadNotes; }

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
    std::vector<std::string> m_loadNotes;
};

} // namespace ypk
