// A fresh folder under the system's temporary folder for one test, and the
// plain file reads and writes the tests do in it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Removed with all it holds at the end. Asked to, it is the current directory
// for its lifetime and the previous one comes back at the end.
class ScratchFolder {
public:
    enum Entry { Stay, MakeCurrent };

    explicit ScratchFolder(Entry entry = Stay);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Canonical, so it compares equal to what the system reports for it.
    const std::filesystem::path& Path() const { return path_; }
    // Something inside it, as a string for the C interfaces.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path previous_;  // empty unless made current
    std::filesystem::path path_;
};

// Throws when the file cannot be written in full.
void WriteFile(const std::filesystem::path& path, const std::string& text, bool append = false);
// The whole file; empty when it cannot be read (not there yet, say).
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::string> ReadLines(const std::filesystem::path& path);
