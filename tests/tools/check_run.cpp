/*
 * Starts the program CAMRIG_CHECK names in a child process, sends its two output streams to files
 * in the scratch folder, and reads them back once the child has ended.
 */
#include "tests/tools/check_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

FCheckRun RunCheck(const ScratchFolder& folder, std::vector<std::string> args) {
    args.insert(args.begin(), CAMRIG_CHECK);
    // The pointers lead into the strings of args, so args must not change between here and execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = folder.File("check.out"), errPath = folder.File("check.err");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Both files are opened before chdir, so a relative folder path still resolves against the
        // parent's directory.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(folder.Path().c_str()) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadLines(outPath), ReadFile(errPath)};
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}
