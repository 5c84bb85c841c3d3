/*
 * Plays a host program as a child process inside a scratch folder and turns the files it leaves
 * there into values a test can compare. An FScratch owns the folder, and its destructor deletes
 * it, so results have to be read while it lives. SpawnHost starts the child with that folder as
 * its working directory and AwaitHost collects its end, with PlayHost doing both in turn.
 * ReadTrace and LogLines then work on text already read, without touching the process or the disk.
 */
#include "tests/reliability/host_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
extern char** environ;

FScratch::FScratch() {
    std::string pattern = (fs::temp_directory_path() / "camrig-rel-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the buffer has to be writable and holds
    // the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
}

FScratch::~FScratch() {
    std::error_code ignored;
    // A test may have taken rights away from the folder. Without them back, remove_all could not
    // delete what is inside. Both calls use the error_code form because a destructor must not
    // throw.
    fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Path, ignored);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that can't be opened gives an empty string, not an exception.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// All strings and pointer tables are built before the fork, leaving the child only plain system
// calls. A relative Program is resolved after the chdir, so against the scratch folder, and execve
// does not search PATH.
pid_t SpawnHost(const FScratch& folder, const FHostOptions& options) {
    std::vector<std::string> argv{options.Program.empty() ? SimhostPath() : options.Program};
    argv.insert(argv.end(), options.Args.begin(), options.Args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), options.ExtraEnv.begin(), options.ExtraEnv.end());
    // execve wants tables of pointers closed by a null. These point into the strings of argv and
    // env, which must not grow or change from here on.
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
        // _exit skips the exit handlers and stream buffers copied from the parent. A failed setup
        // or a failed execve reaches AwaitHost as exit code 127.
        if (chdir(folder.Path.c_str()) != 0 || err < 0 || dup2(err, 2) < 0) _exit(127);
        execve(rawArgs[0], rawArgs.data(), rawEnv.data());
        _exit(127);
    }
    return pid;
}

FHostExit AwaitHost(const FScratch& folder, pid_t pid) {
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply taken up
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    FHostExit result;
    // An exit with 3 gives Code 3 and Signal 0; a death by SIGSEGV leaves Code at -1 and sets
    // Signal to that number.
    if (WIFEXITED(status)) result.Code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    result.Stderr = ReadText(folder.File("host.stderr"));
    return result;
}

FHostExit PlayHost(const FScratch& folder, const FHostOptions& options) {
    return AwaitHost(folder, SpawnHost(folder, options));
}

namespace {

// Empty cells are kept: "a,,b" gives three cells, a trailing comma adds an empty one, and an empty
// line gives a single empty cell. ReadTrace relies on this when it compares cell counts.
std::vector<std::string> SplitCells(const std::string& line) {
    std::vector<std::string> cells;
    std::string::size_type start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return cells;
        start = comma + 1;
    }
}

}  // namespace

std::vector<FTraceRow> ReadTrace(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<FTraceRow> rows;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> header = SplitCells(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = SplitCells(line);
        // A row with more or fewer cells than the header stops the reading, since its values could
        // land under the wrong column names.
        if (cells.size() != header.size()) throw std::runtime_error("torn trace line: " + line);
        FTraceRow row;
        for (std::size_t i = 0; i < cells.size(); ++i) row[header[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

double Cell(const FTraceRow& row, const std::string& column) {
    const auto it = row.find(column);
    // NaN is unequal to every number, itself included, so a missing cell can't pass for a real 0.
    if (it == row.end() || it->second.empty()) return std::nan("");
    return std::strtod(it->second.c_str(), nullptr);
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto close = line.find("] ");
        // The stamp ends at the first "] ", so "[1.5] Created" becomes "Created". A line that
        // doesn't open with a bracket stays whole.
        out.push_back(!line.empty() && line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
    }
    return out;
}

int CountLines(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    // With a start of 0, rfind tries only the beginning of the line, so the prefix further along
    // doesn't count.
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}
