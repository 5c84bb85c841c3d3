// The host as a child process on POSIX: fork and exec, a FIFO for the trace.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <sstream>
#include <stdexcept>

#include "tests/support/host_run.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

const char* SimhostPath() { return CAMRIG_SIMHOST; }
const char* SimhostLargePath() { return CAMRIG_SIMHOST_LARGE; }
const char* SimhostUpdatedPath() { return CAMRIG_SIMHOST_UPDATED; }
const char* PluginPath() { return CAMRIG_PLUGIN; }

FHostProcess StartHost(const ScratchFolder& folder, const FHostOptions& options) {
    std::vector<std::string> argv{options.Program.empty() ? SimhostPath() : options.Program};
    argv.insert(argv.end(), options.Args.begin(), options.Args.end());
    std::vector<std::string> env;
    // execve replaces the whole environment, so this process's own entries have to be copied along
    // with the extra ones.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), options.ExtraEnv.begin(), options.ExtraEnv.end());
    // Everything the child needs is built before the fork: it only calls
    // what is safe between fork and exec.
    std::vector<char*> rawArgs, rawEnv;
    // The pointers lead into the strings of argv and env, so neither vector may change from here
    // until execve.
    for (auto& a : argv) rawArgs.push_back(a.data());
    // execve finds the end of both lists by their null pointer.
    rawArgs.push_back(nullptr);
    for (auto& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    const std::string errPath = folder.File("host.stderr");

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The path of the stderr file was built before chdir. _exit leaves without running the
        // exit handlers and flushing the stdio buffers that the child inherited from the test
        // process.
        if (chdir(folder.Path().c_str()) != 0 || err < 0 || dup2(err, 2) < 0) _exit(127);
        // There is no PATH search, and a relative program name would be looked up in the scratch
        // folder, the current directory by now.
        execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        // Reached when execve fails: the caller sees a host that exited with code 127, not an
        // exception.
        _exit(127);
    }
    return FHostProcess{pid};
}

FHostExit FinishHost(const ScratchFolder& folder, FHostProcess host, std::chrono::milliseconds limit) {
    const pid_t pid = static_cast<pid_t>(host.Native);
    FHostExit result;
    int status = 0;
    pid_t done = 0;
    if (limit != std::chrono::milliseconds::max()) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // With WNOHANG, waitpid returns 0 while the child runs, so a limited wait polls about
        // every 10 ms.
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            result.TimedOut = true;
            kill(pid, SIGKILL);
        }
    }
    // Covers a wait without a limit and a host just killed. The second still has to be waited for,
    // or it stays a zombie and status holds nothing; it then reports TimedOut with SIGKILL as its
    // signal.
    if (done <= 0) {
        // A signal caught by the test process interrupts the wait, which is then taken up again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) result.Code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    result.Stderr = ReadFile(folder.File("host.stderr"));
    return result;
}

std::chrono::milliseconds HostCpuTime(FHostProcess host) {
    const std::string stat = ReadFile("/proc/" + std::to_string(host.Native) + "/stat");
    // Searches from the back because the program name may itself hold blanks or parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));  // after "pid (name) "
    std::string field;
    long ticks = 0;
    // The first field left is number 3 of the line, hence the start at 3.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    // Multiplies before dividing to keep the fraction: 25 ticks at 100 a second are 250 ms.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

TracePipe::TracePipe(const ScratchFolder& folder) {
    // Gives pipes in one folder different names: trace0.pipe, trace1.pipe.
    static std::atomic<int> count{0};
    name_ = folder.File("trace" + std::to_string(count++) + ".pipe");
    if (mkfifo(name_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + name_ + " failed");
}

TracePipe::~TracePipe() {
    if (reader_) std::fclose(reader_);
}

// Opening the reading end waits for the host to open its end.
bool TracePipe::Open() {
    // Opened at the first need and not in the constructor, which would block before the host could
    // be started.
    if (!reader_) reader_ = std::fopen(name_.c_str(), "r");
    return reader_ != nullptr;
}
