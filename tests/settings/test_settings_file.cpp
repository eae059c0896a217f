#include "settings/settings_store.h"
#include "settings/settings_file.h"
#include "settings/site_entry.h"

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <random>
#include <thread>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include "tests/settings/settings_sets.h"

using namespace ypk;
using ypk::test::readAll;

namespace {

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class SettingsFileTest : public testing::Test {
protected:
    std::string path() const { return dir.filePath("config.ini").toStdString(); }
    // Loads the file as it is now into data.
    void Load(const QDateTime& now = QDateTime::currentDateTime()) {
        IniFile file(path());
        data = loadSettings(file, now);
    }
    Result<> save() {
        IniFile file(path());
        return saveSettings(data, file);
    }

    QTemporaryDir dir;
    Settings data;
};

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndWritesNothing) {
    data.autoCheck = true; // replaced by the load
    data.lastUrl = "x";
    Load();
    const Settings defaults;
    EXPECT_FALSE(data.autoStart);
    EXPECT_FALSE(data.checkAtStart);
    EXPECT_FALSE(data.autoCheck) << "timed checks start off";
    EXPECT_EQ(data.interval, 10);
    EXPECT_EQ(data.maxThread, 10);
    EXPECT_EQ(data.clearInterval, 21);
    EXPECT_EQ(data.lastUrl, "");
    EXPECT_TRUE(data.history.empty());
    EXPECT_TRUE(data.autoCheckProxy);
    EXPECT_TRUE(data.useProxy);
    EXPECT_EQ(data.proxyAddress, defaults.proxyAddress);
    EXPECT_EQ(data.proxyPort, 80);
    EXPECT_TRUE(data.autoExpand);
    EXPECT_TRUE(data.checkAll);
    EXPECT_EQ(data.checkLevel, 3);
    EXPECT_FALSE(data.needAuth);
    EXPECT_EQ(data.username, "");
    EXPECT_EQ(data.emailTo, "");
    EXPECT_EQ(data.password, "");
    EXPECT_FALSE(data.emailNotify);
    EXPECT_EQ(data.localPath, defaultSettings().localPath);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// The examples older files kept as values are no address to send to; a
// real one stays.
TEST_F(SettingsFileTest, OldExampleValuesReadAsEmpty) {
    writeAll(path(), "[Notify]\nEmailFrom=someone@example.com\nEmailTo=ops@site.org\n"
                     "SMTP=mail.example.com\nUsername=someone\n");
    Load();
    EXPECT_EQ(data.emailFrom, "");
    EXPECT_EQ(data.emailTo, "ops@site.org");
    EXPECT_EQ(data.smtp, "");
    EXPECT_EQ(data.username, "");
}

TEST_F(SettingsFileTest, ReadsBooleansNumbersAndNamesInAnyCase) {
    writeAll(path(), "[CHECK]\nAUTOSTART=TRUE\ncheckAtStart=True\nautoCheck=1\n"
                     "[PROXY]\nautocheck=yes\nUSEPROXY = \"true\" \nADDRESS=  'px.example'  \n"
                     "[display]\nautoExpand=\n");
    Load();
    EXPECT_TRUE(data.autoStart);
    EXPECT_TRUE(data.checkAtStart);
    EXPECT_FALSE(data.autoCheck);
    EXPECT_FALSE(data.autoCheckProxy);
    EXPECT_TRUE(data.useProxy);
    EXPECT_EQ(data.proxyAddress, "px.example");
    EXPECT_FALSE(data.autoExpand);
}

TEST_F(SettingsFileTest, MaxThreadIsReadAndBounded) {
    const struct {
        const char* stored;
        int want;
    } cases[] = {{"0x14", 20}, {"0X1e", 30}, {"abc", 10}, {"0", 1},  {"500", 100},
                 {"-3", 1},    {"0x", 10},   {"", 10},    {"37", 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeAll(path(), std::string("[check]\nmaxThread=") + c.stored + "\n");
        Load();
        EXPECT_EQ(data.maxThread, c.want);
    }
    writeAll(path(), "[check]\nMAXTHREAD=500\n");
    Load();
    ASSERT_TRUE(save());
    EXPECT_NE(readAll(path()).find("[check]\nmaxThread=100\n"), std::string::npos)
        << readAll(path());
    EXPECT_EQ(readAll(path()).find("500"), std::string::npos);
}

// A number edited by hand that cannot be used keeps its default (or its
// bound), and each is told with its key, what it said and what is used.
TEST_F(SettingsFileTest, HandEditedNumbersThatCannotBeUsedAreTold) {
    writeAll(path(), "[check]\ninterval=abc\nmaxThread=100000\nclearInterval= 99999 \n"
                     "[level]\nlevel=5\n");
    IniFile file(path());
    std::vector<std::string> notes;
    data = loadSettings(file, QDateTime::currentDateTime(), &notes);
    const Settings defaults = defaultSettings();
    EXPECT_EQ(data.interval, defaults.interval);
    EXPECT_EQ(data.maxThread, MaxThreads);
    EXPECT_EQ(data.checkLevel, 5);
    EXPECT_EQ(data.clearInterval, defaults.clearInterval);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "interval=abc is no number from 1 to 10080; " +
                             std::to_string(defaults.interval) + " is used",
                         "clearinterval=99999 is no number from 0 to 3650; " +
                             std::to_string(defaults.clearInterval) + " is used",
                         "maxThread=100000 is no number from 1 to 100; 100 is used"}));
    // A file as the program writes it tells nothing.
    std::filesystem::remove(path());
    data = defaultSettings();
    ASSERT_TRUE(save());
    IniFile written(path());
    notes.clear();
    (void)loadSettings(written, QDateTime::currentDateTime(), &notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
}

TEST_F(SettingsFileTest, ConditionalKeysKeepTheirOldLines) {
    const std::string old = "; my settings\n[Proxy]\naddress=old.proxy\nport=3128\n"
                            "[level]\nlevel=7\n[Notify]\nUsername=olduser\nPassword=oldpass\n"
                            "EmailFrom=a@old\nEmailTo=b@old\nSMTP=smtp.old\n[check]\ninterval=99\n"
                            "[unknown]\nkey=kept\n";
    writeAll(path(), old);
    Load();
    data.useProxy = false;
    data.checkAll = true;
    data.needAuth = false;
    data.emailNotify = false;
    data.autoCheck = false;
    data.proxyAddress = "new.proxy";
    data.checkLevel = 2;
    data.interval = 5;
    ASSERT_TRUE(save());
    const std::string saved = readAll(path());
    for (const char* line :
         {"; my settings\n", "address=old.proxy\n", "port=3128\n", "level=7\n",
          "Username=olduser\n", "Password=oldpass\n", "EmailFrom=a@old\n", "EmailTo=b@old\n",
          "SMTP=smtp.old\n", "interval=99\n", "[unknown]\nkey=kept\n", "useproxy=false\n",
          "checkAll=true\n", "autoCheck=false\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(saved.find(line), std::string::npos) << saved;
    }
    EXPECT_EQ(saved.rfind("; my settings\n[Proxy]\naddress=old.proxy\nport=3128\n", 0), 0u)
        << "lines before were moved";

    data.useProxy = true;
    data.checkAll = false;
    data.autoCheck = true;
    ASSERT_TRUE(save());
    const std::string again = readAll(path());
    EXPECT_NE(again.find("address=new.proxy\n"), std::string::npos);
    EXPECT_NE(again.find("level=2\n"), std::string::npos);
    EXPECT_NE(again.find("interval=5\n"), std::string::npos);
}

TEST_F(SettingsFileTest, SavedSettingsLoadBack) {
    data.autoStart = true;
    data.checkAtStart = true;
    data.autoCheck = true;
    data.interval = 15;
    data.maxThread = 37;
    data.clearInterval = 5;
    data.autoCheckProxy = false;
    data.proxyAddress = "10.1.2.3";
    data.proxyPort = 8080;
    data.checkAll = false;
    data.checkLevel = 4;
    data.needAuth = true;
    data.username = "me";
    data.password = "s3cret!";
    data.emailNotify = true;
    data.emailTo = "to@example.com";
    data.emailFrom = "from@example.com";
    data.smtp = "smtp.example.com:587";
    data.onlyOnChange = true;
    data.failuresBeforeAlert = 3;
    data.lastUrl = "http://h/";
    data.history = {" blank ", "http://a,b/", "http://h/", "say \"hi\""};
    data.localPath = "/srv/site";
    data.lastDay = QDateTime(QDate(2026, 12, 1), QTime(8, 0));
    // Secrets of any length, and lists whose entries hold commas and quotes.
    data.webhookUrl = "https://hooks.example.com/services/T0000/B0000/webhook-token-abcdefgh";
    data.siteLogin = "staff:login-pass-word";
    data.headers = {"X-Staging: header-token", "Accept-Language: de, en;q=0.5"};
    data.include = {"^https://h/docs/", "a{1,2}\"b"};
    data.exclude = {"\\.pdf$"};
    data.cookieFile = "/home/me/cookies.txt";
    ASSERT_TRUE(save());
    for (const char* secret : {"s3cret", "webhook-token", "login-pass", "header-token"})
        EXPECT_EQ(readAll(path()).find(secret), std::string::npos) << secret << " in the clear";

    IniFile file(path());
    const Settings loaded = loadSettings(file, QDateTime(QDate(2026, 12, 2), QTime(8, 0)));
    EXPECT_EQ(loaded, data);
}

// Passwords whose scrambled text begins or ends with a blank or with the
// same quote load back through config.ini.
TEST_F(SettingsFileTest, PasswordsLoadBackWhateverTheirScrambledText) {
    std::vector<std::string> passwords = {"}abc", "abc}", "'x'", "\"y\"", "pass word"};
    // Search for passwords whose scrambled text begins and ends with one quote.
    for (int seed = 0; seed < 200000 && passwords.size() < 8; ++seed) {
        const std::string candidate =
            std::string(1, static_cast<char>(35 + seed % 89)) + std::to_string(seed / 89);
        const std::string scrambled = scramblePassword(candidate);
        if (scrambled.front() == scrambled.back() &&
            (scrambled.front() == '"' || scrambled.front() == '\''))
            passwords.push_back(candidate);
    }
    ASSERT_EQ(passwords.size(), 8u) << "no password with a quoted scrambled text found";
    data.needAuth = true;
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password);
        data.password = password;
        ASSERT_TRUE(save());
        IniFile file(path());
        const Settings loaded = loadSettings(file);
        // A blank cannot be stored in the scrambled form (it reads as "}").
        std::string want = password;
        std::replace(want.begin(), want.end(), ' ', '}');
        EXPECT_EQ(loaded.password, want);
    }
    // A file written before the quotes still loads.
    writeAll(path(), "[Notify]\nNeedAuth=1\nPassword=" + scramblePassword("s3cret!") + "\n");
    Load();
    EXPECT_EQ(data.password, "s3cret!");
}

TEST_F(SettingsFileTest, HistoryExpiresAfterTheClearInterval) {
    const QDateTime now(QDate(2026, 12, 15), QTime(10, 30, 0));
    const std::string yesterday = formatLastDay(now.addDays(-1));
    const struct {
        const char* interval;
        bool cleared;
    } cases[] = {{"0", true}, {"21", false}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        writeAll(path(), "[check]\nclearinterval=" + std::string(c.interval) +
                             "\nlastday=" + yesterday + "\nallURLs=a,b\n");
        Load(now.addSecs(-1));
        EXPECT_EQ(data.history.empty(), c.cleared);
        const std::string saved = readAll(path());
        EXPECT_EQ(saved.find("allURLs=a,b") == std::string::npos, c.cleared) << saved;
        EXPECT_EQ(saved.find("lastday=" + formatLastDay(now.addSecs(-1))) != std::string::npos,
                  c.cleared)
            << saved;
    }
    // Without a lastday a clear interval of 0 clears at once (the stored
    // time has no fraction of a second), 21 never.
    writeAll(path(), "[check]\nclearinterval=0\nallURLs=a\n");
    Load(now.addMSecs(500));
    EXPECT_TRUE(data.history.empty());
    EXPECT_NE(readAll(path()).find("lastday=2026-12-15 10:30:00"), std::string::npos);
    writeAll(path(), "[check]\nallURLs=a\n");
    Load(now);
    EXPECT_EQ(data.history, std::vector<std::string>{"a"});
    EXPECT_EQ(readAll(path()), "[check]\nallURLs=a\n");
    // The period's start reaches the file with the next save, so that it
    // runs from the first load on.
    ASSERT_TRUE(save());
    EXPECT_NE(readAll(path()).find("lastday=2026-12-15 10:30:00"), std::string::npos);
}

TEST_F(SettingsFileTest, LongValuesAreCutAt2047) {
    writeAll(path(), "[check]\nallURLs=" + std::string(3000, 'u') + "\n");
    Load();
    EXPECT_EQ(data.history, std::vector<std::string>{std::string(2047, 'u')});
    // A secret or a list that would be cut is refused whole, the file as
    // it was.
    const std::string before = readAll(path());
    data.headers = {"X-Long: " + std::string(1600, 'h')};
    const Result<> saved = save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("The setting headers is too long to keep: ", 0), 0u)
        << saved.error();
    EXPECT_EQ(readAll(path()), before);
}

TEST(History, EntriesRoundTrip) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"http://h/"},
        {"a,b", "c\"d", " lead", "trail ", "tab\there", ""},
        {"", "x"},
        {"\"quoted\"", "http://h/?a=1&b=2"},
    };
    for (const auto& entries : cases) {
        const std::string text = joinHistory(entries);
        SCOPED_TRACE(text);
        EXPECT_EQ(splitHistory(text), entries);
    }
    EXPECT_EQ(joinHistory({""}), "\"\"");
    EXPECT_EQ(joinHistory({"a b", "c"}), "\"a b\",c");
    EXPECT_EQ(splitHistory("  a , b ,"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(splitHistory("a b"), (std::vector<std::string>{"a", "b"}));
}

// Whatever a file holds, what was loaded reads back the same once saved:
// NUL and control bytes in the address history among them.
TEST_F(SettingsFileTest, ControlBytesInValuesRoundTrip) {
    using namespace std::string_literals;
    const std::string values[] = {
        "\0a,p\0p\x0f"
        "p\x0f"
        "e"s,
        "a\x01"
        "b,\x7f,\"q\0\",c\td"s,
        "\x0f\x0f,\0"s,
        // Bytes that are no UTF-8 all read as one sign; their order holds.
        "\x8d,\xff,\xc3,B,a,\xff`,b,A"s,
        "\xc3,\xff`,A,\x8d,a,\xff,b,B"s,
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(testing::PrintToString(value));
        writeAll(path(), "[check]\nallURLs=" + value + "\nlasturl=" + value + "\n");
        IniFile file(path());
        const Settings loaded = loadSettings(file, QDateTime(QDate(2026, 12, 2), QTime(8, 0)));
        ASSERT_TRUE(saveSettings(loaded, file));
        IniFile again(path());
        EXPECT_EQ(readSettings(again).history, loaded.history);
        EXPECT_EQ(readSettings(again).lastUrl, loaded.lastUrl);
    }
}

TEST(password, ScrambledFormRules) {
    const struct {
        std::string plain;
        std::string readBack;
    } cases[] = {
        {"", ""},
        {"secret", "secret"},
        {"with space", "with}space"},
        {"tilde~brace}", "tilde}brace}"},
        {std::string(32, 'p'), std::string(32, 'p')},
        {std::string(33, 'p'), ""},
        {"caf\xC3\xA9", "caf}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string scrambled = scramblePassword(c.plain);
        EXPECT_EQ(scrambled.size(), 34u);
        EXPECT_EQ(unscramblePassword(scrambled), c.readBack);
        if (c.plain.size() > 3) {
            EXPECT_EQ(scrambled.find(c.plain.substr(0, 4)), std::string::npos);
        }
    }
    EXPECT_NE(scramblePassword("secret"), scramblePassword("secreu"));
    for (const char* bad : {"", "short", "not a scrambled password at all, no"})
        EXPECT_EQ(unscramblePassword(bad), "") << bad;
}

// The obscured form keeps every byte of a text of any length, hides it,
// and still reads the scrambled form of older files.
TEST(password, ObscuredFormKeepsEveryByte) {
    std::string allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes += static_cast<char>(c);
    for (const std::string& plain :
         {std::string(), std::string("with space"), std::string(500, 'w'), allBytes,
          std::string("https://hooks.example.com/services/T0/B0/secret-token")}) {
        const std::string kept = obscureText(plain);
        EXPECT_EQ(revealText(kept), plain);
        EXPECT_EQ(kept.find_first_of("\r\n\","), std::string::npos);
        if (plain.size() > 6)
            EXPECT_EQ(kept.find(plain.substr(0, 6)), std::string::npos);
    }
    EXPECT_EQ(revealText(scramblePassword("older")), "older");
    EXPECT_EQ(revealText("~1:not base64!"), "");
}

TEST_F(SettingsFileTest, DamagedFileLosesNothingElse) {
    std::string damaged;
    damaged += std::string("\x01\xff\xfe garbage \0 bytes\n", 20);
    damaged += "[check]\r\n";
    damaged += "lasturl=http://kept/\r\n";
    damaged += "lastday=not a date\n";
    damaged += "interval=soon\n";
    damaged += "junk=" + std::string(1 << 20, 'j') + "\n";
    damaged += "[level]\nlevel=5\n";
    damaged += "[check]\nautoStart=true\n";
    damaged += "[Notify]\nSMTP=smtp.kept";
    writeAll(path(), damaged);
    Load();
    EXPECT_EQ(data.lastUrl, "http://kept/");
    EXPECT_TRUE(data.autoStart);
    EXPECT_EQ(data.checkLevel, 5);
    EXPECT_EQ(data.smtp, "smtp.kept");
    EXPECT_EQ(data.interval, 10); // not a number: the default
    EXPECT_TRUE(data.history.empty());

    data.autoCheck = false;
    ASSERT_TRUE(save());
    const std::string saved = readAll(path());
    // Everything the save does not own is still there, byte for byte.
    EXPECT_EQ(saved.substr(0, 20), damaged.substr(0, 20));
    EXPECT_EQ(saved.find("lastday=not a date\n"), std::string::npos) << "now a date";
    for (const std::string& kept :
         {std::string("interval=soon\n"), "junk=" + std::string(1 << 20, 'j') + "\n",
          std::string("SMTP=smtp.kept")}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept.substr(0, 30);
    }
    EXPECT_NE(saved.find("lasturl=http://kept/\r\n"), std::string::npos);
}

TEST_F(SettingsFileTest, FailedSaveReportsThePathAndKeepsTheOldFile) {
    writeAll(path(), "[check]\nlasturl=old\n");
    // A folder where the new file would go makes every write fail, even for root.
    std::filesystem::create_directory(path() + ".new");
    SettingsStore store(path());
    store.load();
    Settings edited = store.settings();
    edited.maxThread = 20;
    const Result<> applied = store.apply(edited);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Unable to write to " + path());
    EXPECT_EQ(readAll(path()), "[check]\nlasturl=old\n");
    EXPECT_EQ(store.settings().maxThread, 10) << "the store keeps what the file holds";
}

TEST(configFilePath, BesideTheExecutableOrInTheUserFolder) {
    const std::string path = configFilePath();
    EXPECT_EQ(std::filesystem::path(path).filename(), "config.ini");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

// Lines that are not ours, kept by every save: they make a save long enough
// to be interrupted in the middle.
void writeForeignLines(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 3000; ++i)
        out << "; a note of the user's own, line " << i << ", kept as it stands\n";
}

// A process killed at any moment of its saves leaves the old settings or the
// new ones, never a mix of both and never an empty file.
TEST(SettingsCrash, KilledWhileSavingLeavesTheOldOrTheNewSettings) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    writeForeignLines(path);
    std::mt19937 random(7);
    int seen[2] = {0, 0};
    for (int round = 0; round < 100; ++round) {
        QProcess writer;
        writer.start(YPK_SETTINGS_WRITER, {QString::fromStdString(path), "loop"});
        ASSERT_TRUE(writer.waitForReadyRead(20000)) << "round " << round;
        // Every second round waits for the second set to be saved whole
        // once, however slow the machine: both sets then have their turn.
        while (round % 2 == 1 && !writer.readAll().contains("saved"))
            ASSERT_TRUE(writer.waitForReadyRead(20000)) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished(10000));
        const int set = test::settingsSetIn(path);
        ASSERT_NE(set, -1) << "round " << round << ": a mix, or nothing";
        ++seen[set];
    }
    // Both sets were met, so the kills did land between and inside saves.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_NE(readAll(path).find("line 2999, kept as it stands"), std::string::npos);
}

// A save that hits the file size limit fails with the path named and leaves
// the file as it was.
TEST(SettingsCrash, AFileSizeLimitFailsTheSaveAndKeepsTheFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    writeForeignLines(path);
    {
        IniFile file(path);
        ASSERT_TRUE(saveSettings(test::settingsSet(0), file));
    }
    const std::string before = readAll(path);
    QProcess writer;
    writer.start(YPK_SETTINGS_WRITER, {QString::fromStdString(path), "limit", "65536"});
    ASSERT_TRUE(writer.waitForFinished(20000));
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 1);
    EXPECT_EQ(writer.readAllStandardOutput().toStdString(), "Unable to write to " + path + "\n");
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(test::settingsSetIn(path), 0);
}

// The change alerts: absent keys keep today's behaviour (a mail after every
// check, a link new at its first failure); numbers out of range too.
TEST(ChangeAlerts, ReadFromTheNotifySection) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    const struct {
        const char* text;
        bool onlyOnChange;
        int failures;
    } cases[] = {{"", false, 1},
                 {"[Notify]\nonlyOnChange=true\nfailuresBeforeAlert=2\n", true, 2},
                 {"[notify]\nONLYONCHANGE=TRUE\nfailuresbeforealert=100\n", true, 100},
                 {"[Notify]\nonlyOnChange=1\nfailuresBeforeAlert=0\n", false, 1},
                 {"[Notify]\nfailuresBeforeAlert=101\n", false, 1},
                 {"[Notify]\nfailuresBeforeAlert=two\n", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeAll(path, c.text);
        IniFile file(path, true);
        const Settings config = loadSettings(file);
        EXPECT_EQ(config.onlyOnChange, c.onlyOnChange);
        EXPECT_EQ(config.failuresBeforeAlert, c.failures);
    }
}

} // namespace

namespace {

// walkDelay is read from section check; a file without it, or with a value
// out of range, keeps the usual pace (no pause).
TEST(WalkDelay, ReadFromTheFileWithinItsRange) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    const struct {
        const char* text;
        int want;
    } cases[] = {{"", 0},
                 {"[check]\nwalkDelay=20\n", 20},
                 {"[check]\nwalkdelay=150\n", 150},
                 {"[check]\nwalkDelay=10001\n", 0},
                 {"[check]\nwalkDelay=-1\n", 0},
                 {"[check]\nwalkDelay=fast\n", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        IniFile file(path);
        const Settings config = loadSettings(file);
        EXPECT_EQ(config.walkDelay, c.want);
        EXPECT_EQ(checkOptionsFrom(config).walkPause.count(), c.want);
        ASSERT_TRUE(saveSettings(config, file));
        // Never written: a file without it has none after a save.
        const QString saved = QString::fromStdString(readAll(path));
        EXPECT_EQ(std::string(c.text).empty(), !saved.contains("walkDelay=", Qt::CaseInsensitive));
    }
}

// The per-server limits and what a check looks at are read from section
// check (limits within their ranges), saved back, and reach the check's
// options.
TEST(CheckKeys, ReadWithinTheirRangesAndSaved) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    const struct {
        const char* text;
        int connections;
        int interval;
        bool resources;
        bool fragments;
    } cases[] = {{"", 10, 0, true, false},
                 {"[check]\nhostConnections=2\nhostInterval=250\nresources=false\nfragments=true\n",
                  2, 250, false, true},
                 {"[check]\nhostconnections=0\nhostInterval=60001\n", 10, 0, true, false},
                 {"[check]\nhostConnections=many\nhostInterval=-5\n", 10, 0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        IniFile file(path);
        const Settings config = loadSettings(file);
        EXPECT_EQ(config.hostConnections, c.connections);
        EXPECT_EQ(config.hostInterval, c.interval);
        const CheckOptions options = checkOptionsFrom(config);
        EXPECT_EQ(options.hostLimits.connections, c.connections);
        EXPECT_EQ(options.hostLimits.interval.count(), c.interval);
        EXPECT_EQ(options.resources, c.resources);
        EXPECT_EQ(options.fragments, c.fragments);
        ASSERT_TRUE(saveSettings(config, file));
        const std::string saved = readAll(path);
        EXPECT_NE(saved.find("hostConnections=" + std::to_string(c.connections)),
                  std::string::npos);
        EXPECT_NE(saved.find("hostInterval=" + std::to_string(c.interval)), std::string::npos);
        EXPECT_NE(saved.find(c.resources ? "resources=true" : "resources=false"),
                  std::string::npos);
        EXPECT_NE(saved.find(c.fragments ? "fragments=true" : "fragments=false"),
                  std::string::npos);
    }
}

} // namespace

// A site of the list kept to its host reads back as written; an older line
// without the word reads as before, and so does an address that merely
// starts with it.
TEST(SiteEntries, SiteOnlyRoundTrips) {
    const struct {
        const char* line;
        bool siteOnly;
        const char* address;
    } cases[] = {
        {"60 on mail webhook https://example.org/", false, "https://example.org/"},
        {"60 on mail webhook siteonly https://example.org/", true, "https://example.org/"},
        {"5 off nomail nowebhook siteonly /srv/my docs", true, "/srv/my docs"},
        {"5 off nomail nowebhook siteonly", false, "siteonly"},
        {"5 off nomail nowebhook siteonlyish/x", false, "siteonlyish/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result<SiteEntry> site = parseSiteEntry(c.line);
        ASSERT_TRUE(site) << site.error();
        EXPECT_EQ(site->siteOnly, c.siteOnly);
        EXPECT_EQ(site->address, c.address);
        EXPECT_EQ(siteEntryText(*site), c.line);
    }
}

// The sites are kept one a line (site1=, site2=, ...), without a limit on
// the list's length; a file that held them all on one line, list=, reads as
// before and is rewritten one a line. Fewer sites leave no stale line.
TEST_F(SettingsFileTest, SitesAreKeptOneALineAndTheOldLineIsRead) {
    const std::string a = "60 on mail webhook https://a.example/";
    const std::string b = "5 off nomail nowebhook siteonly /srv/my docs";
    writeAll(path(), "[sites]\nlist=\"\"" + a + "\",\"" + b + "\"\"\n");
    Load();
    EXPECT_EQ(data.sites, (std::vector<std::string>{a, b}));

    for (int i = 0; i < 60; ++i) // far past one line's 2047 characters
        data.sites.push_back("60 on mail webhook https://site" + std::to_string(i) +
                             ".example/docs/");
    ASSERT_TRUE(save());
    std::string text = readAll(path());
    EXPECT_EQ(text.find("list="), std::string::npos) << text;
    EXPECT_NE(text.find("\nsite1=" + a + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsite2=" + b + "\n"), std::string::npos) << text;
    const std::vector<std::string> saved = data.sites;
    Load();
    EXPECT_EQ(data.sites, saved);

    data.sites = {b};
    ASSERT_TRUE(save());
    text = readAll(path());
    EXPECT_EQ(text.find("site2="), std::string::npos) << text;
    Load();
    EXPECT_EQ(data.sites, (std::vector<std::string>{b}));
}
