/*
 * Gives a test its own temporary current directory with a config folder inside, and helpers to
 * write files and read log messages there. The constructor remembers the previous directory, which
 * the destructor restores before deleting the tree.
 */
#include "scratch_folder.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

HMODULE OwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) == 0) throw std::runtime_error("dladdr failed");
    return info.dli_fbase;
}

std::string OwnBaseName() {
    return std::filesystem::read_symlink("/proc/self/exe").stem().string();
}

ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "camrig-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in place, so pattern now holds the real name.
    root_ = pattern;
    std::filesystem::create_directory(ConfigFolder());
    std::filesystem::current_path(root_);
}

ScratchFolder::~ScratchFolder() {
    // Passing an error code keeps these calls from throwing filesystem errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also ends up here, since the stream stays failed.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> LogMessages(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
        const auto stamp = line.find("] ");
        // "[a] b] c" becomes "b] c".
        messages.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    return messages;
}
