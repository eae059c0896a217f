#include "settings/settings_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ypk;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class SettingsFileTest : public testing::Test {
protected:
    std::string Path() const { return dir.filePath("config.ini").toStdString(); }
    // Loads the file as it is now into data and config.
    void Load(const QDateTime& now = QDateTime::currentDateTime()) {
        TIniFile file(Path());
        LoadSettings(data, file, config, now);
    }
    std::optional<std::string> Save() {
        TIniFile file(Path());
        return SaveSettings(data, file, config);
    }

    QTemporaryDir dir;
    TOptionsData data;
    TConfig config;
};

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndWritesNothing) {
    data.AutoCheck = false; // replaced by the load
    data.LastUrl = "x";
    Load();
    const TOptionsData defaults;
    EXPECT_FALSE(data.AutoStart);
    EXPECT_FALSE(data.CheckAtStart);
    EXPECT_TRUE(data.AutoCheck);
    EXPECT_EQ(data.CheckInterval, "10");
    EXPECT_EQ(data.MaxThread, 10);
    EXPECT_EQ(data.ClearInterval, "21");
    EXPECT_EQ(data.LastUrl, "");
    EXPECT_EQ(data.AllURLs, "");
    EXPECT_TRUE(data.AutoCheckProxy);
    EXPECT_TRUE(data.UseProxy);
    EXPECT_EQ(data.ProxyAddress, defaults.ProxyAddress);
    EXPECT_EQ(data.ProxyPort, "80");
    EXPECT_TRUE(data.AutoExpand);
    EXPECT_TRUE(data.CheckAll);
    EXPECT_EQ(data.Level, "3");
    EXPECT_FALSE(data.NeedAuth);
    EXPECT_EQ(data.Username, "someone");
    EXPECT_EQ(data.Password, "");
    EXPECT_FALSE(data.EmailNotify);
    EXPECT_EQ(config.LocalPath, DefaultConfig().LocalPath);
    EXPECT_EQ(config.MaxThread, 10);
    EXPECT_EQ(config.Interval, 10);
    EXPECT_EQ(config.CheckLevel, 3);
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(SettingsFileTest, ReadsBooleansNumbersAndNamesInAnyCase) {
    WriteAll(Path(), "[CHECK]\nAUTOSTART=TRUE\ncheckAtStart=True\nautoCheck=1\n"
                     "[PROXY]\nautocheck=yes\nUSEPROXY = \"true\" \nADDRESS=  'px.example'  \n"
                     "[display]\nautoExpand=\n");
    Load();
    EXPECT_TRUE(data.AutoStart);
    EXPECT_TRUE(data.CheckAtStart);
    EXPECT_FALSE(data.AutoCheck);
    EXPECT_FALSE(data.AutoCheckProxy);
    EXPECT_TRUE(data.UseProxy);
    EXPECT_EQ(data.ProxyAddress, "px.example");
    EXPECT_FALSE(data.AutoExpand);
}

TEST_F(SettingsFileTest, MaxThreadIsReadAndBounded) {
    const struct {
        const char* stored;
        int want;
    } cases[] = {{"0x14", 20}, {"0X1e", 30}, {"abc", 10}, {"0", 1},  {"500", 100},
                 {"-3", 1},    {"0x", 10},   {"", 10},    {"37", 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteAll(Path(), std::string("[check]\nmaxThread=") + c.stored + "\n");
        Load();
        EXPECT_EQ(data.MaxThread, c.want);
        EXPECT_EQ(config.MaxThread, c.want);
    }
    WriteAll(Path(), "[check]\nMAXTHREAD=500\n");
    Load();
    ASSERT_FALSE(Save());
    EXPECT_NE(ReadAll(Path()).find("[check]\nmaxThread=100\n"), std::string::npos)
        << ReadAll(Path());
    EXPECT_EQ(ReadAll(Path()).find("500"), std::string::npos);
}

TEST_F(SettingsFileTest, ConditionalKeysKeepTheirOldLines) {
    const std::string old = "; my settings\n[Proxy]\naddress=old.proxy\nport=3128\n"
                            "[level]\nlevel=7\n[Notify]\nUsername=olduser\nPassword=oldpass\n"
                            "EmailFrom=a@old\nEmailTo=b@old\nSMTP=smtp.old\n[check]\ninterval=99\n"
                            "[unknown]\nkey=kept\n";
    WriteAll(Path(), old);
    Load();
    data.UseProxy = false;
    data.CheckAll = true;
    data.NeedAuth = false;
    data.EmailNotify = false;
    data.AutoCheck = false;
    data.ProxyAddress = "new.proxy";
    data.Level = "2";
    data.CheckInterval = "5";
    ASSERT_FALSE(Save());
    const std::string saved = ReadAll(Path());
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

    data.UseProxy = true;
    data.CheckAll = false;
    data.AutoCheck = true;
    ASSERT_FALSE(Save());
    const std::string again = ReadAll(Path());
    EXPECT_NE(again.find("address=new.proxy\n"), std::string::npos);
    EXPECT_NE(again.find("level=2\n"), std::string::npos);
    EXPECT_NE(again.find("interval=5\n"), std::string::npos);
}

TEST_F(SettingsFileTest, SavedSettingsLoadBack) {
    data.AutoStart = true;
    data.CheckAtStart = true;
    data.CheckInterval = "15";
    data.MaxThread = 37;
    data.ClearInterval = "5";
    data.AutoCheckProxy = false;
    data.ProxyAddress = "10.1.2.3";
    data.ProxyPort = "8080";
    data.CheckAll = false;
    data.Level = "4";
    data.NeedAuth = true;
    data.Username = "me";
    data.Password = "s3cret!";
    data.EmailNotify = true;
    data.EmailTo = "to@example.com";
    data.EmailFrom = "from@example.com";
    data.Smtp = "smtp.example.com:587";
    data.LastUrl = "http://h/";
    data.AllURLs = JoinHistory({"http://h/", "http://a,b/", "say \"hi\"", " blank "});
    config.LocalPath = "/srv/site";
    int added = 0;
    TSaveHooks hooks;
    hooks.AddToStartup = [&added] { return ++added, true; };
    {
        TIniFile file(Path());
        ASSERT_FALSE(SaveSettings(data, file, config, hooks));
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(ReadAll(Path()).find("s3cret"), std::string::npos) << "password stored in the clear";

    TOptionsData loaded;
    TConfig fresh;
    TIniFile file(Path());
    LoadSettings(loaded, file, fresh);
    EXPECT_TRUE(loaded.AutoStart);
    EXPECT_EQ(loaded.CheckInterval, "15");
    EXPECT_EQ(loaded.MaxThread, 37);
    EXPECT_EQ(loaded.ProxyAddress, "10.1.2.3");
    EXPECT_EQ(loaded.Level, "4");
    EXPECT_EQ(loaded.Password, "s3cret!");
    EXPECT_EQ(loaded.Smtp, "smtp.example.com:587");
    EXPECT_EQ(SplitHistory(loaded.AllURLs),
              (std::vector<std::string>{"http://h/", "http://a,b/", "say \"hi\"", " blank "}));
    EXPECT_EQ(fresh.LocalPath, "/srv/site");
    EXPECT_EQ(fresh.MaxThread, 37);
    EXPECT_FALSE(fresh.CheckAll);
    EXPECT_EQ(fresh.CheckLevel, 4);
    EXPECT_EQ(fresh.Password, "s3cret!");
}

TEST_F(SettingsFileTest, HistoryExpiresAfterTheClearInterval) {
    const QDateTime now(QDate(2026, 12, 15), QTime(10, 30, 0));
    const std::string yesterday = FormatLastDay(now.addDays(-1));
    const struct {
        const char* interval;
        bool cleared;
    } cases[] = {{"0", true}, {"21", false}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        WriteAll(Path(), "[check]\nclearinterval=" + std::string(c.interval) +
                             "\nlastday=" + yesterday + "\nallURLs=a,b\n");
        Load(now.addSecs(-1));
        EXPECT_EQ(data.AllURLs.empty(), c.cleared);
        const std::string saved = ReadAll(Path());
        EXPECT_EQ(saved.find("allURLs=a,b") == std::string::npos, c.cleared) << saved;
        EXPECT_EQ(saved.find("lastday=" + FormatLastDay(now.addSecs(-1))) != std::string::npos,
                  c.cleared)
            << saved;
    }
    // Without a lastday a clear interval of 0 clears at once (the stored
    // time has no fraction of a second), 21 never.
    WriteAll(Path(), "[check]\nclearinterval=0\nallURLs=a\n");
    Load(now.addMSecs(500));
    EXPECT_EQ(data.AllURLs, "");
    EXPECT_NE(ReadAll(Path()).find("lastday=2026-12-15 10:30:00"), std::string::npos);
    WriteAll(Path(), "[check]\nallURLs=a\n");
    Load(now);
    EXPECT_EQ(data.AllURLs, "a");
    EXPECT_EQ(ReadAll(Path()), "[check]\nallURLs=a\n");
}

TEST_F(SettingsFileTest, LongValuesAreCutAt2047) {
    WriteAll(Path(), "[check]\nallURLs=" + std::string(3000, 'u') + "\n");
    Load();
    EXPECT_EQ(data.AllURLs, std::string(2047, 'u'));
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
        const std::string text = JoinHistory(entries);
        SCOPED_TRACE(text);
        EXPECT_EQ(SplitHistory(text), entries);
    }
    EXPECT_EQ(JoinHistory({""}), "\"\"");
    EXPECT_EQ(JoinHistory({"a b", "c"}), "\"a b\",c");
    EXPECT_EQ(SplitHistory("  a , b ,"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(SplitHistory("a b"), (std::vector<std::string>{"a", "b"}));
}

TEST(Password, ScrambledFormRules) {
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
        const std::string scrambled = ScramblePass(c.plain);
        EXPECT_EQ(scrambled.size(), 34u);
        EXPECT_EQ(UnscramblePass(scrambled), c.readBack);
        if (c.plain.size() > 3) {
            EXPECT_EQ(scrambled.find(c.plain.substr(0, 4)), std::string::npos);
        }
    }
    EXPECT_NE(ScramblePass("secret"), ScramblePass("secreu"));
    for (const char* bad : {"", "short", "not a scrambled password at all, no"})
        EXPECT_EQ(UnscramblePass(bad), "") << bad;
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
    WriteAll(Path(), damaged);
    Load();
    EXPECT_EQ(data.LastUrl, "http://kept/");
    EXPECT_TRUE(data.AutoStart);
    EXPECT_EQ(data.Level, "5");
    EXPECT_EQ(data.Smtp, "smtp.kept");
    EXPECT_EQ(data.CheckInterval, "soon");
    EXPECT_EQ(config.Interval, 10); // not a number: the default
    EXPECT_EQ(data.AllURLs, "");

    data.AutoCheck = false;
    ASSERT_FALSE(Save());
    const std::string saved = ReadAll(Path());
    // Everything the save does not own is still there, byte for byte.
    EXPECT_EQ(saved.substr(0, 20), damaged.substr(0, 20));
    for (const std::string& kept :
         {std::string("lastday=not a date\n"), std::string("interval=soon\n"),
          "junk=" + std::string(1 << 20, 'j') + "\n", std::string("SMTP=smtp.kept")}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept.substr(0, 30);
    }
    EXPECT_NE(saved.find("lasturl=http://kept/\r\n"), std::string::npos);
}

TEST_F(SettingsFileTest, FailedSaveReportsThePathAndKeepsTheOldFile) {
    WriteAll(Path(), "[check]\nlasturl=old\n");
    // A folder where the new file would go makes every write fail, even for root.
    std::filesystem::create_directory(Path() + ".new");
    Load();
    config.MaxThread = 55;
    data.MaxThread = 20;
    const std::optional<std::string> error = Save();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Unable to write to " + Path());
    EXPECT_EQ(ReadAll(Path()), "[check]\nlasturl=old\n");
    EXPECT_EQ(config.MaxThread, 55);
}

TEST(ConfigFilePath, BesideTheExecutableOrInTheUserFolder) {
    const std::string path = ConfigFilePath();
    EXPECT_EQ(std::filesystem::path(path).filename(), "config.ini");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

} // namespace
