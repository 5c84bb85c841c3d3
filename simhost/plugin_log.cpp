#include "simhost/plugin_log.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view kLoadMessage = "Reading config file: ";

// A log line is "[time] message". Only the message's start counts: the
// settings report quotes values from config.ini, which may hold any text.
bool IsLoadLine(std::string_view line) {
    const auto stamp = line.find("] ");
    return line.rfind('[', 0) == 0 && stamp != std::string_view::npos &&
           line.substr(stamp + 2).rfind(kLoadMessage, 0) == 0;
}

}  // namespace

std::string PluginLogPath(const std::string& pluginPath) {
    std::string name = pluginPath;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name + ".log";
}

// The plug-in writes the line as a load begins; the load itself (one small
// file, a dozen stores) ends within microseconds, well inside the frame that
// first sees the line. Counting only whole lines keeps a line that is being
// written from being counted twice or not at all.
void PollPluginLog(HostPluginLog& log) {
    if (log.Path.empty()) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(log.Path, ec);
    if (ec || size == log.Size) return;
    if (size < log.Size) {
        log.Size = 0;
        log.Partial.clear();
        log.Loads = 0;
    }
    std::ifstream in(log.Path, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(log.Size))) return;
    std::string chunk(static_cast<std::size_t>(size - log.Size), '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    log.Size += chunk.size();

    std::string text = log.Partial + chunk;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string_view line(text.data() + start, end - start);
        if (IsLoadLine(line)) ++log.Loads;
        start = end + 1;
    }
    log.Partial = text.substr(start);
}
