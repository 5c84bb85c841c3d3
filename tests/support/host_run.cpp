/*
 * Prepares a host run and reads its trace, using only calls that are the same on every system. A
 * test first writes the config or program into the folder and builds its options; RunHost then
 * starts the host and waits for it without a limit.
 */
#include "tests/support/host_run.h"

#include <filesystem>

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

std::string WriteProgram(const ScratchFolder& folder, const std::string& name, const std::string& image) {
    const std::string path = folder.File(name + CAMRIG_EXECUTABLE_SUFFIX);
    WriteFile(path, image);
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    return path;
}

FHostExit RunHost(const ScratchFolder& folder, const FHostOptions& options) {
    return FinishHost(folder, StartHost(folder, options));
}

bool TracePipe::ReadLine(std::string& line) {
    line.clear();
    if (!Open()) return false;
    char buffer[1024];
    // fgets stops after 1023 characters, so a longer line is joined from several reads. A last
    // line without a newline is still returned, and the call after it gives false.
    while (std::fgets(buffer, sizeof buffer, reader_)) {
        line += buffer;
        if (line.back() == '\n') return true;
    }
    return !line.empty();
}
