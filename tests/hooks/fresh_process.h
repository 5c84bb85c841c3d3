// Runs a test body in a child process of its own, for what a process does
// only once (the installer's run, the plug-in's load). The child's assertion
// failures print as usual; the parent fails when the child did.
//
// POSIX forks. Windows has no fork: the test program runs again, limited to
// the current test, and the child runs only the body of the same call (the
// n-th InFreshProcess of that test), named in CAMRIG_FRESH_PROCESS_CALL.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#if defined(_WIN32)

#include <windows.h>

#include <cstdlib>
#include <string>

namespace fresh_process {

constexpr const char* CallVariable = "CAMRIG_FRESH_PROCESS_CALL";

// The index of this InFreshProcess call within the running test.
inline int NextCall() {
    static std::string test;
    static int calls = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string current = std::string(info->test_suite_name()) + "." + info->name();
    if (current != test) {
        test = current;
        calls = 0;
    }
    return calls++;
}

}  // namespace fresh_process

template <class Body>
void InFreshProcess(Body body) {
    const int call = fresh_process::NextCall();
    if (const char* wanted = std::getenv(fresh_process::CallVariable)) {
        if (std::atoi(wanted) == call) body();  // the child: this call's body alone
        return;
    }

    char program[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string commandLine = std::string("\"") + program + "\" --gtest_filter=" + info->test_suite_name() + "." +
                              info->name();
    ASSERT_TRUE(SetEnvironmentVariableA(fresh_process::CallVariable, std::to_string(call).c_str()));
    std::fflush(nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(fresh_process::CallVariable, nullptr);
    ASSERT_TRUE(started) << "CreateProcessA failed: " << GetLastError();
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(code, 0u) << "the child's failures are printed above";
}

#else

#include <sys/wait.h>
#include <unistd.h>

template <class Body>
void InFreshProcess(Body body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        body();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

#endif
