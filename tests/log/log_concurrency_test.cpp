/*
 * Lets eight threads print 2000 lines each through the one logger, then reads the file back. The
 * thread and line numbers in each message are enough to rebuild its payload, so torn or mixed
 * lines show up as differences. The set of number pairs catches repeats, and the total of 16001
 * lines catches losses.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "tests/log/log_test_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLines = 2000;

// Every 50th line is longer than a small fixed line buffer.
std::string Payload(int thread, int line) {
    const std::size_t length = line % 50 == 0 ? 3000 : 20 + static_cast<std::size_t>((thread * 7 + line) % 150);
    return std::string(length, static_cast<char>('a' + thread));
}

TEST(LogConcurrencyTest, LinesFromManyThreadsAreEachWholeAndNoneIsLost) {
    LogRun run;
    FLogger::Get().Print("start");  // the run's first line, before the threads exist

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) FLogger::Get().Print("t=%d i=%d %s", t, i, Payload(t, i).c_str());
        });
    }
    for (auto& thread : threads) thread.join();

    const auto lines = ReadLines(run.LogFile());
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    EXPECT_EQ(Message(lines[0]), "start");

    std::set<std::pair<int, int>> seen;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        ASSERT_TRUE(HasPrefix(line)) << "line " << n << ": " << line.substr(0, 80);
        int t = -1;
        int i = -1;
        int consumed = 0;
        const std::string message = Message(line);
        // %n stores the characters read so far and is not counted in the result, hence 2. The
        // blank before it moves consumed on to the payload's first letter.
        ASSERT_EQ(std::sscanf(message.c_str(), "t=%d i=%d %n", &t, &i, &consumed), 2) << message.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << message.substr(0, 80);
        EXPECT_EQ(message.substr(static_cast<std::size_t>(consumed)), Payload(t, i)) << "t=" << t << " i=" << i;
        EXPECT_TRUE(seen.emplace(t, i).second) << "twice: t=" << t << " i=" << i;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
