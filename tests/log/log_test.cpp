#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "tests/log/log_test_support.h"

namespace fs = std::filesystem;

namespace {

// A folder in the log file's place: every create of it fails, even for root,
// who ignores permission bits.
void BlockLogFile(const LogRun& run) {
    fs::remove(run.LogFile());
    fs::create_directory(run.LogFile());
}

// Fits only files in which each physical line has a time stamp; tests with line breaks inside a
// message or with older text use ReadLines instead.
std::vector<std::string> Messages(const fs::path& path) {
    std::vector<std::string> messages;
    for (const std::string& line : ReadLines(path)) {
        EXPECT_TRUE(HasPrefix(line)) << line;
        messages.push_back(Message(line));
    }
    return messages;
}

TEST(LogTest, LoadTimeNameIsUnknownModule) {
    // Read before any test here changes it (LogRun restores it after each test).
    EXPECT_EQ(LogFilePath, "unknown_module.log");
}

TEST(LogTest, EachRunStartsTheFileAfresh) {
    LogRun run;
    FLogger::Get().Print("first run %d", 1);
    FLogger::Get().Print("first run %d", 2);
    EXPECT_EQ(Messages(run.LogFile()), (std::vector<std::string>{"first run 1", "first run 2"}));

    FLogger::Get().FirstLine = true;  // the next run of the host
    FLogger::Get().Print("second run");
    EXPECT_EQ(Messages(run.LogFile()), (std::vector<std::string>{"second run"}));
    EXPECT_FALSE(FLogger::Get().FirstLine);
}

TEST(LogTest, MessagesAreWrittenAsFormatted) {
    const struct {
        std::string Written;
        std::vector<std::string> Lines;
    } cases[] = {
        {"An error occurred reading the config file", {"An error occurred reading the config file"}},
        {"100%", {"100%"}},
        {"first\nsecond", {"first", "second"}},  // only the first physical line has a prefix
        {"", {""}},
    };
    for (const auto& c : cases) {
        // A new run for each case raises FirstLine again, so the file holds that case's message
        // alone.
        LogRun run;
        // Passed as an argument, because "100%" used as the format itself would end in an
        // incomplete conversion.
        FLogger::Get().Print("%s", c.Written.c_str());
        const auto lines = ReadLines(run.LogFile());
        ASSERT_EQ(lines.size(), c.Lines.size()) << c.Written;
        EXPECT_TRUE(HasPrefix(lines[0])) << c.Written;
        EXPECT_EQ(Message(lines[0]), c.Lines[0]);
        for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.Lines[i]);
    }

    LogRun run;
    FLogger::Get().Print("Reading config file: %s", "camrig\\config.ini");
    FLogger::Get().Print("%d %u %.3f %c %s %%", -7, 7u, 0.5, 'q', "text");
    FLogger::Get().Print("no placeholders at all");
    EXPECT_EQ(Messages(run.LogFile()), (std::vector<std::string>{"Reading config file: camrig\\config.ini",
                                                                  "-7 7 0.500 q text %", "no placeholders at all"}));
}

TEST(LogTest, DebugWritesNothingAndLeavesTheRunAlone) {
    LogRun run;
    FLogger::Get().Debug("camera zoom: %s", "yes");
    EXPECT_TRUE(ReadLines(run.LogFile()).empty());
    // Debug must leave the flag raised, or the next Print would append to the file of the previous
    // run.
    EXPECT_TRUE(FLogger::Get().FirstLine);

    FLogger::Get().Print("kept");
    FLogger::Get().Debug("change notification: %d %d", 3, 0);
    EXPECT_EQ(Messages(run.LogFile()), (std::vector<std::string>{"kept"}));
}

TEST(LogTest, LongMessagesComeOutWhole) {
    // sizeof counts the terminating zero, so 1 is taken off and the prefix is 26 characters. The
    // first four messages are therefore 996 to 999 long and make lines of 1022 to 1025 characters.
    const std::size_t prefix = sizeof "[2024-01-31 18:07:03.005] " - 1;
    // Around where a line stops fitting a small fixed buffer, and far beyond.
    for (std::size_t length : {std::size_t{1022} - prefix, std::size_t{1023} - prefix, std::size_t{1024} - prefix,
                               std::size_t{1025} - prefix, std::size_t{5000}, std::size_t{200000}}) {
        LogRun run;
        std::string message(length, 'x');
        // A different last character makes a lost or repeated tail visible among equal letters.
        message.back() = 'E';
        FLogger::Get().Print("%s", message.c_str());
        const auto lines = ReadLines(run.LogFile());
        ASSERT_EQ(lines.size(), 1u) << length;
        EXPECT_TRUE(HasPrefix(lines[0])) << length;
        EXPECT_EQ(Message(lines[0]), message) << length;
    }
}

TEST(LogTest, LinesEndInTheSystemsTextLineEnd) {
#if defined(_WIN32)
    const std::string end = "\r\n";  // as a text-mode stream writes it
#else
    const std::string end = "\n";
#endif
    LogRun run;
    const std::string longMessage(3000, 'y');  // past the stack line
    FLogger::Get().Print("short");
    FLogger::Get().Print("%s", longMessage.c_str());
    FLogger::Get().Print("multi\nline");
    const std::string text = ReadFile(run.LogFile());
    const std::size_t shortEnd = text.find("short" + end);
    const std::size_t longEnd = text.find(longMessage + end);
    ASSERT_NE(shortEnd, std::string::npos) << text.substr(0, 80);
    ASSERT_NE(longEnd, std::string::npos);
    // Skips the long line, its line end and the next line's prefix, leaving the rest of the file.
    // The break inside the message must have become the system's line end too.
    EXPECT_EQ(text.substr(longEnd + longMessage.size() + end.size() + sizeof "[2024-01-31 18:07:03.005] " - 1),
              "multi" + end + "line" + end);
}

TEST(LogTest, UnwritableLocationDropsLinesQuietly) {
    LogRun run;
    // Gives the second path an existing directory, which cannot be opened as a file; the first
    // path fails because its parent folder does not exist.
    fs::create_directory(run.Folder() / "a-folder");
    for (const char* path : {"missing\\folder\\test.log", "a-folder", ""}) {
        LogFilePath = path;
        // Each failed Print lowers the flag, so it has to be raised again for every path.
        FLogger::Get().FirstLine = true;
        FLogger::Get().Print("dropped %s", path);
        EXPECT_FALSE(FLogger::Get().FirstLine) << "the flag goes even when the open fails: " << path;
    }
    EXPECT_FALSE(fs::exists(run.Folder() / "missing"));
    EXPECT_TRUE(fs::is_empty(run.Folder() / "a-folder"));
}

// A game folder that does not let the log be created (protected folders,
// Controlled Folder Access): the run's log goes to the user's data folder under its own name,
// and its first line says why.
TEST(LogTest, LogThatCannotBeCreatedGoesToTheUserFolderAndSaysWhy) {
    LogRun run;
    BlockLogFile(run);
    fs::create_directory(run.UserData());
    FLogger::Get().Print("Reading config file: %s", "camrig\\config.ini");
    FLogger::Get().Print("second");

    const std::string cwd = fs::current_path().string();
    std::string wanted = cwd + "/test.log";
    for (char& c : wanted) c = c == '/' ? '\\' : c;
    EXPECT_EQ(Messages(run.UserData() / "camrig" / "test.log"),
              (std::vector<std::string>{"This log is not in the game folder: cannot create " + wanted +
                                            " (error 5: access denied)",
                                        "Reading config file: camrig\\config.ini", "second"}));
    EXPECT_TRUE(fs::is_empty(run.Folder() / "test.log"));

    // The next run starts that file afresh, reason first again.
    LogFilePath = "test.log";
    FLogger::Get().FirstLine = true;
    FLogger::Get().Print("next run");
    const auto lines = Messages(run.UserData() / "camrig" / "test.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "next run");
}

// Without a usable user folder the lines are dropped, as with no fallback.
TEST(LogTest, NoUsableUserFolderDropsTheRunsLines) {
    for (const char* data : {"relative\\folder", ""}) {
        LogRun run;
        SetUserDataVariable(data);
#if !defined(_WIN32)
        const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", "relative-home", 1);
#endif
        BlockLogFile(run);
        FLogger::Get().Print("dropped");
#if !defined(_WIN32)
        setenv("HOME", home.c_str(), 1);
#endif
        EXPECT_TRUE(fs::is_empty(run.Folder() / "test.log")) << data;
        EXPECT_FALSE(fs::exists(run.Folder() / "relative")) << data;
        EXPECT_FALSE(fs::exists(run.Folder() / "relative-home")) << data;
    }
}

#if !defined(_WIN32)
// The XDG default when XDG_STATE_HOME is unset.
TEST(LogTest, UserFolderDefaultsToTheHomesStateFolder) {
    LogRun run;
    SetUserDataVariable(nullptr);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", run.Folder().c_str(), 1);
    BlockLogFile(run);
    FLogger::Get().Print("kept");
    setenv("HOME", home.c_str(), 1);
    const auto lines = Messages(run.Folder() / ".local" / "state" / "camrig" / "test.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "kept");
    EXPECT_EQ(fs::status(run.Folder() / ".local" / "state" / "camrig").permissions() & fs::perms::all,
              fs::perms::owner_all);
}
#endif

TEST(LogTest, FailedFirstLineLeavesTheOldFileToBeAppended) {
    LogRun run;
    {
        std::ofstream old(run.LogFile());
        old << "from before\n";
    }
    LogFilePath = "missing\\test.log";
    // This Print uses up the raised flag although its open fails, so the next one appends and
    // "from before" survives.
    FLogger::Get().Print("lost");
    LogFilePath = "test.log";
    FLogger::Get().Print("appended");
    const auto lines = ReadLines(run.LogFile());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "from before");
    EXPECT_EQ(Message(lines[1]), "appended");
}

TEST(LogTest, PathIsResolvedAgainstTheCurrentDirectoryAtEachLine) {
    LogRun run;
    FLogger::Get().Print("in the first folder");

    const fs::path second = run.Folder() / "second";
    fs::create_directory(second);
    {
        std::ofstream existing(second / "test.log");
        existing << "already there\n";
    }
    // The relative path now means another file. FirstLine was already lowered by the first Print,
    // so the line there is kept and the new one follows it.
    fs::current_path(second);
    FLogger::Get().Print("in the second folder");

    EXPECT_EQ(Messages(run.LogFile()), (std::vector<std::string>{"in the first folder"}));
    const auto lines = ReadLines(second / "test.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "already there");
    EXPECT_EQ(Message(lines[1]), "in the second folder");
}

TEST(LogTest, WindowsFormPathIsOpenedHere) {
    LogRun run;
    // The folder has to exist beforehand, since the logger does not create missing ones.
    fs::create_directory(run.Folder() / "logs");
    // The backslash must act as a folder separator on other systems too, where it would otherwise
    // be part of a single file name.
    LogFilePath = "logs\\camrig.log";
    FLogger::Get().Print("through the path helper");
    EXPECT_EQ(Messages(run.Folder() / "logs" / "camrig.log"), (std::vector<std::string>{"through the path helper"}));
}

}  // namespace
