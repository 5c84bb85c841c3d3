/*
 * Gives a test a private folder and reads and writes files in it. The constructor makes the folder
 * and may enter it; the destructor leaves it before deleting it. Writing throws on failure, while
 * a failed read just gives an empty result.
 */
#include "tests/support/scratch_folder.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(Entry entry) {
    // A fresh name: create_directory reports false for one that exists.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const fs::path temp = fs::temp_directory_path();
    fs::path made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "camrig-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        // The name carries 48 random bits as 12 hex digits. A name already taken only costs one of
        // the 100 attempts, while other errors throw at once.
        if (fs::create_directory(temp / name)) made = temp / name;
    }
    if (made.empty()) throw std::runtime_error("cannot make a scratch folder under " + temp.string());
    fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace);
    path_ = fs::canonical(made);
    if (entry == MakeCurrent) {
        previous_ = fs::current_path();
        fs::current_path(path_);
    }
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Leaving comes first because some systems refuse to remove a current directory. Errors are
    // dropped, since a destructor must not throw.
    if (!previous_.empty()) fs::current_path(previous_, ignored);
    // A test may have taken its own rights away to make a write fail.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const std::string& text, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    // Small texts sit in the stream's buffer, so a full disk may show only at the flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
