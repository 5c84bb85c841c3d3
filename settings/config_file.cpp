#include "settings/config_file.h"

#include <cerrno>
#include <cstdio>

namespace {

// The whole file, or the errno of what failed.
int ReadBytes(const std::string& nativePath, std::string& bytes) {
    errno = 0;
    std::FILE* file = std::fopen(nativePath.c_str(), "rb");
    if (file == nullptr) return errno != 0 ? errno : ENOENT;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
    // A folder opens on some systems and fails at the first read.
    const int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    return error;
}

}  // namespace

FConfigFile ReadConfigFile(const std::string& nativePath) {
    FConfigFile file;
    std::string bytes;
    file.OpenError = ReadBytes(nativePath, bytes);
    if (file.OpenError != 0) return file;
    file.Text = DecodeConfigText(bytes);
    if (file.Text.Encoding != EConfigEncoding::NotText) file.Ini.emplace(file.Text.Text.data(), file.Text.Text.size());
    return file;
}
