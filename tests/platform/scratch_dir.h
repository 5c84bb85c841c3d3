// A fresh folder under the system's temporary folder, removed again at the end.
#pragma once

#include <filesystem>
#include <string>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& text, bool append = false);

// The Windows form of a POSIX path: every '/' turned into '\'.
std::string WindowsForm(std::string path);
