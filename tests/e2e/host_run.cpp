/*
 * Runs the host program as a child process inside a temporary directory and reads back what it
 * left there. StartHost forks, moves the child into the directory, points its stderr at a file and
 * executes the program; FinishHost waits for that pid and then collects exit code and stderr, and
 * RunHost does both in turn. The directory is deleted when its ScratchDir goes out of scope, so
 * that object has to outlive the child. The parsing helpers work on plain text and need no running
 * process.
 */
#include "tests/e2e/host_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "camrig-e2e-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and afterwards pattern
    // holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
}

ScratchDir::~ScratchDir() {
    // Passing an error code keeps remove_all from throwing out of a destructor; a failed clean-up
    // is ignored.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteConfig(const ScratchDir& dir, const std::string& ini) {
    fs::create_directories(dir.File("camrig"));
    WriteFile(dir.File("camrig/config.ini"), ini);
}

const char* SimhostPath() { return CAMRIG_SIMHOST; }
const char* PluginPath() { return CAMRIG_PLUGIN; }

// An empty host selects the simhost of this build. The program is executed after the change of
// directory, so a relative path is looked up inside dir.
int StartHost(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& host) {
    const std::string program = host.empty() ? SimhostPath() : host;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string errPath = dir.File("simhost.stderr");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leaves with _exit on failure, so that it does not flush the parent's copied
        // buffers or run its destructors. 127 is the shell's code for a command that could not be
        // run.
        if (chdir(dir.Path.c_str()) != 0) _exit(127);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(127);
        // execv wants a list of pointers ended by a null. They point into argv, which must
        // therefore stay unchanged until the call.
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    return pid;
}

int StartHost(const ScratchDir& dir, const std::vector<std::string>& args) { return StartHost(dir, args, ""); }

HostRun FinishHost(const ScratchDir& dir, int pid) {
    int status = 0;
    // waitpid also returns early when a signal interrupts it, hence the loop.
    while (waitpid(pid, &status, 0) < 0) {
    }
    HostRun run;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the wait, when the child has written all it will.
    run.Stderr = ReadFile(dir.File("simhost.stderr"));
    return run;
}

HostRun RunHost(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& host) {
    return FinishHost(dir, StartHost(dir, args, host));
}

namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    // getline reports no cell after a final separator: "a,," gives "a" and "", and this adds the
    // third. Without it, a trace line ending in an empty cell would fail the cell count in
    // ParseTrace.
    if (!line.empty() && line.back() == sep) out.push_back("");
    return out;
}

}  // namespace

bool TraceRow::Has(const std::string& column) const {
    auto it = Cells.find(column);
    return it != Cells.end() && !it->second.empty();
}

double TraceRow::Num(const std::string& column) const {
    // NaN equals nothing, itself included, so an equality check on an absent cell fails instead of
    // passing as 0.
    return Has(column) ? std::strtod(Cells.at(column).c_str(), nullptr) : std::nan("");
}

std::vector<std::string> TraceHeader(const std::string& text) {
    return Split(text.substr(0, text.find('\n')), ',');
}

std::vector<TraceRow> ParseTrace(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<TraceRow> rows;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> header = Split(line, ',');
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = Split(line, ',');
        if (cells.size() != header.size()) throw std::runtime_error("trace line with a wrong cell count: " + line);
        TraceRow row;
        for (std::size_t i = 0; i < cells.size(); ++i) row.Cells[header[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> LogMessages(const std::string& logText) {
    std::vector<std::string> out;
    std::istringstream in(logText);
    std::string line;
    while (std::getline(in, line)) {
        const auto close = line.find("] ");
        // "[12:00] Ready" becomes "Ready"; a line without such a prefix is kept whole.
        out.push_back(line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
    }
    return out;
}
