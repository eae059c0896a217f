#pragma once

// Two sets of settings that differ in every value the options dialog saves,
// and which of them a loaded file holds.

#include <algorithm>
#include <string>

#include "settings/settings_store.h"

namespace ypk::test {

inline Settings settingsSet(int which) {
    Settings data;
    const std::string n = std::to_string(which);
    data.autoStart = false; // no start-up entry from a test
    data.checkAtStart = which == 1;
    data.autoCheck = true;
    data.interval = which ? 33 : 11;
    data.checkLevel = which ? 7 : 2;
    data.checkAll = false;
    data.clearInterval = which ? 40 : 30;
    data.maxThread = which ? 55 : 22;
    data.useProxy = true;
    data.autoCheckProxy = false;
    data.proxyAddress = "10.0.0." + n;
    data.proxyPort = which ? 3128 : 8080;
    data.emailNotify = true;
    data.emailTo = "to" + n + "@example.com";
    data.emailFrom = "from" + n + "@example.com";
    data.smtp = "smtp" + n + ".example.com";
    data.needAuth = true;
    data.username = "user" + n;
    data.password = "secret" + n;
    data.onlyOnChange = which == 1;
    data.failuresBeforeAlert = which ? 3 : 2;
    data.lastUrl = "http://site" + n + ".example/";
    // Long enough that a save takes a while to write.
    for (int i = 0; i < 40; ++i)
        data.history.push_back("http://h" + n + ".example/page" + std::to_string(i));
    std::sort(data.history.begin(), data.history.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) <
               0;
    });
    return data;
}

// The set of the settings file at path (0 or 1), or -1 for anything else:
// a mix of both, or defaults.
inline int settingsSetIn(const std::string& path) {
    IniFile file(path, true);
    // A fixed moment before any expiry of the history.
    const Settings loaded = loadSettings(file, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    for (int which : {0, 1}) {
        const Settings want = settingsSet(which);
        if (loaded.checkAtStart == want.checkAtStart && loaded.interval == want.interval &&
            loaded.checkLevel == want.checkLevel && loaded.clearInterval == want.clearInterval &&
            loaded.maxThread == want.maxThread && loaded.proxyAddress == want.proxyAddress &&
            loaded.proxyPort == want.proxyPort && loaded.emailTo == want.emailTo &&
            loaded.emailFrom == want.emailFrom && loaded.smtp == want.smtp &&
            loaded.username == want.username && loaded.password == want.password &&
            loaded.onlyOnChange == want.onlyOnChange &&
            loaded.failuresBeforeAlert == want.failuresBeforeAlert &&
            loaded.lastUrl == want.lastUrl && loaded.history == want.history)
            return which;
    }
    return -1;
}

} // namespace ypk::test
