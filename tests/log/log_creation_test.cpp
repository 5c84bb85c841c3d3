// The logger's creation, in a process of its own: nothing else may have asked
// for the logger before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "tests/log/log_test_support.h"

namespace {

TEST(LogCreationTest, FirstUseEmptiesTheFileOnceFromAnyNumberOfThreads) {
    LogRun run(false);
    {
        std::ofstream old(run.LogFile());
        old << "previous run\n";
    }
    std::vector<FLogger*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &FLogger::Get(); });
    for (auto& thread : threads) thread.join();

    for (FLogger* logger : seen) EXPECT_EQ(logger, seen.front());
    EXPECT_TRUE(std::filesystem::exists(run.LogFile()));
    EXPECT_EQ(std::filesystem::file_size(run.LogFile()), 0u);
    EXPECT_TRUE(seen.front()->FirstLine);
}

}  // namespace
