#include "settings/config_file.h"

#include <cstdio>

#include "platform/win32/system_paths.h"

namespace {

// The whole file, or the system's code for what failed.
DWORD ReadBytes(const std::string& path, std::string& bytes) {
    DWORD error = ERROR_SUCCESS;
    std::FILE* file = OpenPath(path, "rb", &error);
    if (file == nullptr) return error;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
    // Linux opens a folder and fails at its first read, where Windows refuses
    // the open: both are told as Windows tells it.
    if (std::ferror(file)) error = ERROR_ACCESS_DENIED;
    std::fclose(file);
    return error;
}

}  // namespace

FConfigFile ReadConfigFile(const std::string& path) {
    FConfigFile file;
    std::string bytes;
    file.OpenError = ReadBytes(path, bytes);
    if (file.OpenError != ERROR_SUCCESS) return file;
    file.Text = DecodeConfigText(bytes);
    if (file.Text.Encoding != EConfigEncoding::NotText) file.Ini.emplace(file.Text.Text.data(), file.Text.Text.size());
    return file;
}
