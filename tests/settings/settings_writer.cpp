// A helper of the settings tests: saves two sets of settings in turn into a
// config.ini until it is killed, or saves one under a file size limit.
//
//   settings_writer PATH loop          prints "ready" after the first save,
//                                      then "saved" after each further one
//   settings_writer PATH limit BYTES   prints "saved" or the failure

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/resource.h>

#include "tests/settings/settings_sets.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string path = argv[1];
    const std::string mode = argv[2];
    if (mode == "limit" && argc == 4) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{std::stoul(argv[3]), std::stoul(argv[3])};
        setrlimit(RLIMIT_FSIZE, &limit);
        ypk::IniFile file(path);
        const ypk::Result<> saved = ypk::saveSettings(ypk::test::settingsSet(1), file);
        std::printf("%s\n", saved ? "saved" : saved.error().c_str());
        return saved ? 0 : 1;
    }
    if (mode != "loop")
        return 2;
    for (int round = 0;; ++round) {
        ypk::IniFile file(path);
        if (!ypk::saveSettings(ypk::test::settingsSet(round % 2), file))
            return 1;
        std::printf(round == 0 ? "ready\n" : "saved\n");
        std::fflush(stdout);
    }
}
