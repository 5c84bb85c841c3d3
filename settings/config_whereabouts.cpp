#include "settings/config_whereabouts.h"

#include <filesystem>
#include <system_error>

#include "platform/win32/native_path.h"
#include "platform/win32/system_paths.h"
#include "settings/setting_keys.h"

namespace {

// The name the plug-in ships with, whose folder the package holds.
constexpr const char* kUsualName = "camrig";

// camrig-check's argument may use either separator; the plug-in's own paths
// use only '\\'.
std::string WindowsForm(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

bool IsAbsolute(const std::string& path) {
    return (!path.empty() && path[0] == '\\') || (path.size() > 1 && path[1] == ':');
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CurrentFolder() {
    std::string text = CurrentFolderPath();
    // A drive's root comes with its backslash, every other folder without.
    if (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

// The plug-in's paths are UTF-8, which a narrow path on Windows is not.
std::filesystem::path FileSystemPath(const std::string& path) {
    const std::string native = NativePath(path);
    return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(FileSystemPath(path), error);
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(FileSystemPath(path), error);
}

// A config.ini that is there but where the plug-in does not look, and why it
// is the wrong place; empty when none is found.
std::string LikelyCopy(const std::string& working, const std::string& relative, const std::string& modulePath) {
    const std::string folder = FolderOf(relative);  // "camrig"
    const std::string name = NameOf(relative);      // "config.ini"
    const std::string moduleFolder = FolderOf(modulePath);
    if (!moduleFolder.empty() && !SameName(moduleFolder.c_str(), working.c_str())) {
        for (const std::string& copy : {moduleFolder + "\\" + relative, moduleFolder + "\\" + name}) {
            if (IsFile(copy)) {
                return copy + " lies beside the plug-in, but the config is read from under the game's working folder";
            }
        }
    }
    if (folder.empty()) return "";
    if (const std::string flat = working + "\\" + name; IsFile(flat)) {
        return flat + " lies in the working folder itself, not in its " + folder + " folder";
    }
    if (folder.find('\\') == std::string::npos && !SameName(folder.c_str(), kUsualName)) {
        if (const std::string usual = working + "\\" + kUsualName + "\\" + name; IsFile(usual)) {
            return usual + " is in the folder of the plug-in's usual name, but this copy of the plug-in is named " +
                   folder;
        }
    }
    return "";
}

}  // namespace

std::string AbsoluteConfigPath(const std::string& written) {
    const std::string path = WindowsForm(written);
    if (IsAbsolute(path)) return path;
    const std::string working = CurrentFolder();
    return working.empty() ? path : working + "\\" + path;
}

std::string DescribeMissingConfig(const std::string& written, const std::string& modulePath) {
    const std::string path = WindowsForm(written);
    const std::string absolute = AbsoluteConfigPath(path);
    const std::string folder = FolderOf(absolute);
    std::string text = "no " + NameOf(path) + " in " + (folder.empty() ? std::string(".") : folder);
    if (!folder.empty() && !IsFolder(folder)) text += " (there is no such folder)";
    // Notepad adds ".txt" to a name it does not know, and Windows hides it.
    if (const std::string saved = absolute + ".txt"; IsFile(saved)) {
        return text + "; " + saved + " is there: rename it " + NameOf(path) + " (Windows hides the .txt ending)";
    }
    const std::string working = CurrentFolder();
    if (IsAbsolute(path) || working.empty()) return text;
    if (const std::string copy = LikelyCopy(working, path, modulePath); !copy.empty()) {
        text += "; " + copy + ": move it into " + folder;
    }
    return text;
}
