// Running a test body in a forked child, for cases that may end the process
// or hang it for good (a deadlock between hold controllers).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

// The child's exit code as "exit N"; a signal that ends it, or a child still
// running after the deadline (then killed), comes back as a text.
inline std::string RunInChild(const std::function<int()>& body,
                              std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}
