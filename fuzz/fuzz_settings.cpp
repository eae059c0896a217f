// Any bytes as config.ini: read and loaded as the program loads its
// settings, saved and read back the same; and any text as a scrambled
// password; any text through the obscured form of secrets.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QDateTime>

#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = "/tmp/ypk-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Read only: writes stay in memory, as ypk-check --config does.
    ypk::IniFile file(path, true);
    const ypk::Settings loaded =
        ypk::loadSettings(file, QDateTime(QDate(2026, 12, 15), QTime(8, 0)));
    (void)ypk::saveSettings(loaded, file);
    // Whatever was loaded reads back unchanged once saved (values short
    // enough for the reader's limit).
    if (size < 1000 && !(ypk::readSettings(file) == loaded))
        std::abort();
    (void)file.write("check", "lasturl", bytes.substr(0, 64));
    (void)ypk::splitHistory(bytes);

    (void)ypk::unscramblePassword(bytes);
    (void)ypk::revealText(bytes);
    // Any secret comes back from its obscured form.
    if (ypk::revealText(ypk::obscureText(bytes)) != bytes)
        std::abort();
    // A password of the characters the scrambled form can hold comes back.
    bool storable = !bytes.empty() && bytes.size() <= 32;
    for (const char c : bytes)
        storable = storable && c >= 33 && c <= 124;
    if (storable && ypk::unscramblePassword(ypk::scramblePassword(bytes)) != bytes)
        std::abort();
    return 0;
}
