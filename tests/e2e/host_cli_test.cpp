// simhost's own contract: command line, scenario errors, trace format, help.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/host_run.h"
#include "tests/support/trace_rows.h"

namespace {

// One command line that simhost must reject. Scenario is written to s.csv in each case, even where
// Args name another file or no file at all, so a case about the command line can leave it empty.
struct BadInput {
    // Becomes the tail of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* Name;
    const char* Scenario;
    std::vector<std::string> Args;
    // A piece of text to be found somewhere in stderr, so it may stop before the real message
    // ends.
    const char* Message;
};

const BadInput kBadInputs[] = {
    {"unknown_column_lists_the_valid_ones", "dt,speed\n0.1,2\n", {"--scenario", "s.csv"},
     "s.csv:1: column 2: unknown column \"speed\"; the columns are dt, pos_x, pos_y"},
    {"malformed_number", "# c\ndt,yaw\n\n0.1,1.2.3\n", {"--scenario", "s.csv"},
     "s.csv:4: column 2 (yaw): a number is a decimal such as 0.5, -2 or 1e-3 (nan and inf too), not \"1.2.3\""},
    {"flag_not_0_or_1", "hit\n0\n2\n", {"--scenario", "s.csv"}, "s.csv:3: column 1 (hit): a flag is 0 or 1, not \"2\""},
    {"flag_as_a_word", "zoom\nyes\n", {"--scenario", "s.csv"}, "s.csv:2: column 1 (zoom): a flag is 0 or 1, not \"yes\""},
    {"count_not_whole", "collisions\n2.5\n", {"--scenario", "s.csv"},
     "s.csv:2: column 1 (collisions): a count is a whole number from 0 to 1000, not \"2.5\""},
    {"wrong_cell_count", "dt,yaw\n0.1\n", {"--scenario", "s.csv"},
     "s.csv:2: a frame line has one cell per header column (2), this one has 1"},
    {"column_twice", "dt,dt\n0.1,0.1\n", {"--scenario", "s.csv"}, "s.csv:1: column 2: column \"dt\" named twice"},
    {"header_without_frames", "# nothing to play\ndt,yaw\n\n", {"--scenario", "s.csv"},
     "s.csv: no frame: the header line must be followed by at least one frame line"},
    {"empty_file", "", {"--scenario", "s.csv"}, "s.csv: no header line: a scenario is a line naming its columns"},
    {"missing_scenario", "", {"--scenario", "absent.csv"}, "absent.csv: cannot read"},
    {"plugin_not_loadable", "dt\n0.1\n", {"--plugin", "absent.so", "--scenario", "s.csv"},
     "cannot load plug-in absent.so"},
    {"no_scenario_option", "", {}, "--scenario is required"},
    {"bad_repeat", "dt\n0.1\n", {"--scenario", "s.csv", "--repeat", "x"}, "--repeat needs a whole number"},
    {"negative_repeat", "dt\n0.1\n", {"--scenario", "s.csv", "--repeat", "-1"}, "--repeat needs a whole number"},
};

class HostBadInput : public ::testing::TestWithParam<BadInput> {};

// The exit code is checked as well as the text, so a crash or a run that plays on despite the bad
// input fails here even if it printed the right words.
TEST_P(HostBadInput, ExitsWithTwoAndSaysWhereAndWhatWasExpected) {
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), GetParam().Scenario);
    const FHostExit run = RunHost(dir, WithArgs(GetParam().Args));
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Stderr.find(GetParam().Message), std::string::npos) << run.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.Name); });

// Ends without a comma; the test adds one, so that the last name has to match whole (c1_r and not
// just the start of a longer name) and newer columns have to follow it.
const std::string kOldColumns =
    "frame,live,out_x,out_y,out_z,out_w,tgt_x,tgt_y,tgt_z,late_x,late_y,late_z,track_x,track_y,track_z,"
    "coll_n,c0_x,c0_y,c0_z,c0_r,c1_x,c1_y,c1_z,c1_r";

TEST(HostTrace, HeaderDefaultsEmptyCellsAndRepeat) {
    ScratchFolder dir;
    // A time step below zero still reaches PivotInterp's body: the speeds exist.
    // The file starts with a byte-order mark and has Windows line ends.
    WriteFile(dir.File("s.csv"),
              "\xEF\xBB\xBF"
              "collisions,late_target,fraction,hit,dt,zoom,pivot_x,yaw\r\n1,1,,,-0.5,1,2,0.5\r\n0,0,0.5,1,,,,\r\n"
              "3,0,0.5,1,0.25,,,\r\n");
    // Three frames played twice give six rows. The frame number runs on across the repeat, so the
    // last row is frame 5.
    const FHostExit run = RunHost(dir, WithArgs({"--scenario", "s.csv", "--trace", "t.csv", "--repeat", "2"}));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    const std::string text = ReadFile(dir.File("t.csv"));
    // The old columns first, in their old order: readers by position keep working.
    EXPECT_EQ(text.substr(0, kOldColumns.size() + 1), kOldColumns + ",");
    const std::vector<FTraceRow> rows = ParseTrace(text);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5].Num("frame"), 5);
    // Both rounds are held to the same values: apart from the frame number and the time, the
    // repeat must not carry anything over from the first round.
    for (int round = 0; round < 2; ++round) {
        const FTraceRow* r = &rows[3 * round];
        // One call and a late target: c0 only, late present, the defaults.
        EXPECT_EQ(r[0].Cells.at("out_z"), "-4.5");
        // The float nearest to 0.2, printed with nine significant digits, which is enough to read
        // the same float back. Comparing text instead of a number pins the format as well as the
        // value.
        EXPECT_EQ(r[0].Cells.at("c0_r"), "0.200000003");
        EXPECT_EQ(r[0].Num("coll_n"), 1);
        EXPECT_FALSE(r[0].Has("c1_x"));
        EXPECT_TRUE(r[0].Has("late_x"));
        EXPECT_EQ(r[0].Num("track_y"), 6);
        EXPECT_EQ(r[0].Num("pivot_x"), 2);
        EXPECT_EQ(r[0].Num("yaw"), 0.5);
        EXPECT_EQ(r[0].Num("zoom"), 1);
        // The second line leaves zoom empty, and the result is the default 0, not the 1 of the
        // line before: an empty cell does not inherit.
        EXPECT_EQ(r[1].Num("zoom"), 0);
        // No call: no probe, and a hit cannot retract anything.
        EXPECT_EQ(r[1].Num("coll_n"), 0);
        EXPECT_FALSE(r[1].Has("c0_x"));
        EXPECT_FALSE(r[1].Has("late_x"));
        EXPECT_EQ(r[1].Num("out_z"), -4.5);
        // The column repeats the input, so it shows 1 although out_z above kept its full -4.5.
        EXPECT_EQ(r[1].Num("hit"), 1);
        // A hit on the third call: the host's own retraction to half way.
        EXPECT_EQ(r[2].Num("coll_n"), 3);
        // The fraction 0.5 applied to the default -4.5 gives -2.25.
        EXPECT_EQ(r[2].Num("out_z"), -2.25);
        for (int k = 0; k < 3; ++k) {
            // The arguments name no plug-in, so no frame is live and no config load is counted.
            EXPECT_EQ(r[k].Num("live"), 0);
            EXPECT_EQ(r[k].Num("config_loads"), 0);
        }
    }
    // Scenario time: a negative step takes none, an empty one the default.
    const double times[] = {0, 0.0166667, 0.2666667, 0.2666667, 0.2833334, 0.5333334};
    // A row's time includes its own step: -0.5 adds nothing (0), the empty cell adds a sixtieth
    // (0.0166667), then 0.25 gives 0.2666667. The clock runs on into the second round, which
    // starts at 0.2666667 again because its first step is the negative one. The tolerance covers
    // the rounding of the constants.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(rows[i].Num("time"), times[i], 1e-6) << i;
}

// The plug-in's first load happens inside the loader's call, before any frame.
// The settings report quotes the file's values, which must not count as loads.
TEST(HostTrace, ConfigLoadsCountsThePluginsLoadsFromItsLog) {
    ScratchFolder dir;
    // With log-settings on, the report repeats the interpolation-speed text, which looks just like
    // the log line that announces a load. A counter that searched for those words anywhere in a
    // line would arrive at more than 1.
    WriteConfig(dir, "[common]\nlog-settings = true\ninterpolation-speed = Reading config file: x\n");
    WriteFile(dir.File("s.csv"), "dt\n0.1\n0.1\n");
    const FHostExit run = RunHost(dir, WithArgs(PluginArgs()));
    ASSERT_EQ(run.Code, 0) << run.Stderr;
    for (const FTraceRow& row : ParseTrace(ReadFile(dir.File("t.csv")))) EXPECT_EQ(row.Num("config_loads"), 1);
}

// Reads the first table after the heading and returns its cells row by row, without the column
// titles. The help's aligned text and the docs page's markdown come out in the same form, so the
// two can be compared directly. It uses up the stream, and a heading that is not found gives an
// empty result.
std::vector<std::vector<std::string>> TableRows(std::istream& in, const std::string& heading, bool markdown) {
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line) && line != heading) {
    }
    // Tells the prose between heading and table, which is skipped, from the first line after the
    // table, which ends it.
    bool inTable = false;
    while (std::getline(in, line)) {
        if (markdown) {
            if (line.rfind("|", 0) != 0) {
                if (inTable) break;
                continue;
            }
            inTable = true;
            std::vector<std::string> cells;
            // Starts just past the leading bar. For "| dt | step |" the first " |" is at 4, so the
            // cell is the 2 characters from position 2, "dt"; start then becomes 6, the space
            // before "step". This relies on one space on either side of a cell's text.
            std::string::size_type start = 1;
            for (auto bar = line.find(" |", start); bar != std::string::npos; bar = line.find(" |", start)) {
                cells.push_back(line.substr(start + 1, bar - start - 1));
                start = bar + 2;
            }
            // Drops the title row and the row of dashes under it, which the help text has no match
            // for.
            if (cells.empty() || cells[0] == "column" || cells[0].rfind("---", 0) == 0) continue;
            rows.push_back(cells);
        } else {
            if (line.empty()) break;
            std::istringstream words(line);
            std::vector<std::string> cells;
            std::string word;
            // How many leading one-word cells a row has: three for scenario columns, one for trace
            // columns. The rest of the line is free text and stays together as the last cell.
            const std::size_t fixed = heading == "Scenario columns:" ? 3 : 1;
            while (cells.size() < fixed && words >> word) cells.push_back(word);
            // Skipping the white space first removes the padding that lines the columns up, so a
            // change of alignment does not count as a difference from the docs.
            std::getline(words >> std::ws, word);
            cells.push_back(word);
            if (cells[0] != "column") rows.push_back(cells);
        }
    }
    return rows;
}

TEST(HostHelp, PrintsUsageAndBothTablesAsTheDocsPageHasThem) {
    std::string help;
    {
        std::FILE* pipe = popen((std::string(SimhostPath()) + " --help").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        // A read may return less than a full buffer, so pieces are appended until a read gives
        // nothing, which is the end of the output.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) help.append(buffer, n);
        // Zero here means that the command both ended normally and returned 0.
        ASSERT_EQ(pclose(pipe), 0);
    }
    EXPECT_EQ(help.rfind("usage: simhost [--plugin PATH] --scenario FILE", 0), 0u) << help;
    const std::string docs = ReadFile(CAMRIG_SOURCE_DIR "/docs/simhost.md");
    ASSERT_FALSE(docs.empty());
    for (const char* table : {"Scenario columns", "Trace columns"}) {
        SCOPED_TRACE(table);
        // New streams for each table, since TableRows reads past what it returns.
        std::istringstream helpIn(help), docsIn(docs);
        const auto fromHelp = TableRows(helpIn, std::string(table) + ":", false);
        const auto fromDocs = TableRows(docsIn, std::string("### ") + table, true);
        // Two empty lists would compare equal, so a heading renamed in both places would pass
        // without this floor.
        EXPECT_GT(fromHelp.size(), 20u);
        EXPECT_EQ(fromHelp, fromDocs);
    }
    // Every trace column the host writes is in the table, in its order.
    ScratchFolder dir;
    WriteFile(dir.File("s.csv"), "dt\n0.1\n");
    ASSERT_EQ(RunHost(dir, WithArgs({"--scenario", "s.csv", "--trace", "t.csv"})).Code, 0);
    std::istringstream helpIn(help);
    std::string header;
    // The first cell of a row is the column's name; joined with commas in table order, the names
    // must give exactly the header line of a real trace.
    for (const auto& row : TableRows(helpIn, "Trace columns:", false)) header += (header.empty() ? "" : ",") + row[0];
    EXPECT_EQ(ReadLines(dir.File("t.csv")).at(0), header);
}

// Pacing changes when frames run, never what they compute.
TEST(HostRealtime, PlaysTheSameTraceAsTheFastRun) {
    ScratchFolder dir;
    WriteConfig(dir, "[common]\n");
    // The steps add up to 0.08 seconds, which keeps the paced run short.
    WriteFile(dir.File("s.csv"), "dt,yaw,lockon,target,target_z\n0.02,0,0,0,5\n0.01,0.5,1,1,5\n0.03,1,1,1,6\n0.02,1,0,0,6\n");
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs({"--trace", "fast.csv"}))).Code, 0);
    ASSERT_EQ(RunHost(dir, WithArgs(PluginArgs({"--trace", "paced.csv", "--realtime"}))).Code, 0);
    // Whole files are compared, time column included, so that column has to hold scenario time and
    // not the clock's.
    EXPECT_EQ(ReadFile(dir.File("paced.csv")), ReadFile(dir.File("fast.csv")));
}

}  // namespace
