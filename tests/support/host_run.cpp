#include "tests/support/host_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

extern char** environ;

const char* SimhostPath() { return CAMRIG_SIMHOST; }
const char* SimhostLargePath() { return CAMRIG_SIMHOST_LARGE; }
const char* PluginPath() { return CAMRIG_PLUGIN; }

std::vector<std::string> PluginArgs(const std::vector<std::string>& more) {
    std::vector<std::string> args{"--plugin", PluginPath(), "--scenario", "s.csv", "--trace", "t.csv"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

FHostOptions WithArgs(std::vector<std::string> args) {
    FHostOptions options;
    options.Args = std::move(args);
    return options;
}

void WriteConfig(const ScratchFolder& folder, const std::string& ini) {
    std::filesystem::create_directories(folder.File("camrig"));
    WriteFile(folder.File("camrig/config.ini"), ini);
}

pid_t StartHost(const ScratchFolder& folder, const FHostOptions& options) {
    std::vector<std::string> argv{options.Program.empty() ? SimhostPath() : options.Program};
    argv.insert(argv.end(), options.Args.begin(), options.Args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), options.ExtraEnv.begin(), options.ExtraEnv.end());
    // Everything the child needs is built before the fork: it only calls
    // what is safe between fork and exec.
    std::vector<char*> rawArgs, rawEnv;
    for (auto& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    for (auto& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    const std::string errPath = folder.File("host.stderr");

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(folder.Path().c_str()) != 0 || err < 0 || dup2(err, 2) < 0) _exit(127);
        execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        _exit(127);
    }
    return pid;
}

FHostExit FinishHost(const ScratchFolder& folder, pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    FHostExit result;
    if (WIFEXITED(status)) result.Code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    result.Stderr = ReadFile(folder.File("host.stderr"));
    return result;
}

FHostExit RunHost(const ScratchFolder& folder, const FHostOptions& options) {
    return FinishHost(folder, StartHost(folder, options));
}
