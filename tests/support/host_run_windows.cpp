// The host as a child process on Windows: CreateProcess with the folder as
// its working directory, a named pipe for the trace.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tests/support/host_run.h"

namespace {

// The build names its outputs with '/'; the loader and the plug-in's own
// base-name rule want '\'.
std::string SystemPath(const char* path) {
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// One argument as the C runtime's command-line parser reads it back.
std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + '"';
}

// This process's environment plus the extra entries, as CreateProcess takes
// it: NUL-separated, ending in an empty entry.
std::string EnvironmentBlock(const std::vector<std::string>& extra) {
    std::string block;
    char* own = GetEnvironmentStringsA();
    for (const char* e = own; e && *e; e += std::strlen(e) + 1) block.append(e, std::strlen(e) + 1);
    if (own) FreeEnvironmentStringsA(own);
    for (const std::string& e : extra) block.append(e.c_str(), e.size() + 1);
    return block + '\0';
}

std::string Unix(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

const char* SimhostPath() {
    static const std::string path = SystemPath(CAMRIG_SIMHOST);
    return path.c_str();
}
const char* SimhostLargePath() {
    static const std::string path = SystemPath(CAMRIG_SIMHOST_LARGE);
    return path.c_str();
}
const char* SimhostUpdatedPath() {
    static const std::string path = SystemPath(CAMRIG_SIMHOST_UPDATED);
    return path.c_str();
}
const char* PluginPath() {
    static const std::string path = SystemPath(CAMRIG_PLUGIN);
    return path.c_str();
}

FHostProcess StartHost(const ScratchFolder& folder, const FHostOptions& options) {
    const std::string program = options.Program.empty() ? SimhostPath() : options.Program;
    std::string commandLine = Quoted(program);
    for (const std::string& a : options.Args) commandLine += ' ' + Quoted(a);
    std::string environment;
    if (!options.ExtraEnv.empty()) environment = EnvironmentBlock(options.ExtraEnv);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE err = CreateFileA(folder.File("host.stderr").c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + folder.File("host.stderr"));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR (1359) while
    // many processes start at once; a real failure fails every try.
    constexpr DWORD InternalError = 1359;
    BOOL started = FALSE;
    DWORD why = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(100);
        started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                 environment.empty() ? nullptr : environment.data(),
                                 folder.Path().string().c_str(), &startup, &process);
        why = GetLastError();
        if (started || why != InternalError) break;
    }
    CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(why));
    CloseHandle(process.hThread);
    return FHostProcess{reinterpret_cast<std::intptr_t>(process.hProcess)};
}

FHostExit FinishHost(const ScratchFolder& folder, FHostProcess host, std::chrono::milliseconds limit) {
    const HANDLE process = reinterpret_cast<HANDLE>(host.Native);
    FHostExit result;
    const DWORD wait = limit == std::chrono::milliseconds::max()
                           ? INFINITE
                           : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
    if (WaitForSingleObject(process, wait) == WAIT_TIMEOUT) {
        result.TimedOut = true;
        // Wine does not end a process hung inside its own exit: the test
        // goes on without it (the process, and the runner's output pipe it
        // shares, stay until the runner's own time limit).
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // An unhandled exception ends the process with its NTSTATUS (0xC...).
    if ((code & 0xF0000000u) == 0xC0000000u)
        result.Signal = static_cast<int>(code);
    else
        result.Code = static_cast<int>(code);
    result.Stderr = Unix(ReadFile(folder.File("host.stderr")));
    return result;
}

std::chrono::milliseconds HostCpuTime(FHostProcess host) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(reinterpret_cast<HANDLE>(host.Native), &created, &exited, &kernel, &user))
        return std::chrono::milliseconds(-1);
    auto hundredNs = [](const FILETIME& t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return std::chrono::milliseconds((hundredNs(kernel) + hundredNs(user)) / 10000);
}

TracePipe::TracePipe(const ScratchFolder&) {
    static std::atomic<int> count{0};
    name_ = "\\\\.\\pipe\\camrig-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++);
    const HANDLE server = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + name_ + ": error " + std::to_string(GetLastError()));
    server_ = reinterpret_cast<std::intptr_t>(server);
}

TracePipe::~TracePipe() {
    if (reader_)
        std::fclose(reader_);  // closes the pipe's handle with it
    else if (server_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(server_));
}

// Waits for the host to open its end.
bool TracePipe::Open() {
    if (reader_) return true;
    const HANDLE server = reinterpret_cast<HANDLE>(server_);
    if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return false;
    const int fd = _open_osfhandle(server_, _O_RDONLY | _O_BINARY);
    if (fd < 0) return false;
    reader_ = _fdopen(fd, "rb");
    return reader_ != nullptr;
}
