// Live-reload latency from the outside: runs the host with the plug-in and
// live reload on, its trace going through a FIFO, then rewrites config.ini
// with the sideways offset flipped and times each write to the first trace
// line whose camera sits on the new side. Prints one latency per edit, in
// microseconds.
//
// usage: reload_probe SIMHOST PLUGIN WORKDIR [EDITS]
// WORKDIR must be empty or disposable: the probe writes the config folder,
// the scenario and the FIFO there and runs the host in it.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_Dir;

void WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "reload_probe: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(2);
    }
    close(fd);
}

std::string Config(float sideways) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "[common]\ntrack-config-changes = true\noffset = %g, 0, 0\ninterpolation-speed = 0\n", sideways);
    return text;
}

// Reads the trace line by line, promptly, so the host never waits on the pipe
// for long. The FIFO is opened without blocking: a host that never opens its
// end (it failed to start) must not hang the probe.
struct FLineReader {
    int Fd = -1;
    pid_t Host = -1;
    bool HostGone = false;
    std::string Pending;

    // Next complete line; false at the end of the stream or at the deadline.
    bool Next(std::string& line, Clock::time_point deadline) {
        while (true) {
            const std::size_t end = Pending.find('\n');
            if (end != std::string::npos) {
                line.assign(Pending, 0, end);
                Pending.erase(0, end + 1);
                return true;
            }
            if (Clock::now() > deadline) return false;
            pollfd ready{Fd, POLLIN, 0};
            poll(&ready, 1, 50);
            char buffer[65536];
            const ssize_t got = read(Fd, buffer, sizeof buffer);
            if (got > 0) {
                Pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            int status = 0;
            if (!HostGone && waitpid(Host, &status, WNOHANG) == Host) HostGone = true;
            if (HostGone) return false;
            if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no writer yet
        }
    }
};

// out_x of a trace line, the camera's sideways position (yaw 0, pivot at x 0).
bool OutX(const std::string& line, double& x) {
    const std::size_t first = line.find(',');
    if (first == std::string::npos) return false;
    const std::size_t second = line.find(',', first + 1);
    if (second == std::string::npos) return false;
    if (line.compare(first + 1, second - first - 1, "1") != 0) return false;  // not yet live
    x = std::strtod(line.c_str() + second + 1, nullptr);
    return true;
}

// Waits until the camera sits on the given side; false on end of trace or timeout.
bool WaitForSide(FLineReader& reader, int side, Clock::time_point deadline) {
    std::string line;
    while (reader.Next(line, deadline)) {
        double x = 0;
        if (OutX(line, x) && (side > 0 ? x > 0.1 : x < -0.1)) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: reload_probe SIMHOST PLUGIN WORKDIR [EDITS]\n");
        return 2;
    }
    char resolved[3][PATH_MAX];
    for (int i = 0; i < 3; ++i) {
        if (realpath(argv[i + 1], resolved[i]) == nullptr) {
            std::fprintf(stderr, "reload_probe: %s: %s\n", argv[i + 1], std::strerror(errno));
            return 2;
        }
    }
    const std::string simhost = resolved[0], plugin = resolved[1];
    g_Dir = resolved[2];
    const int edits = argc == 5 ? std::atoi(argv[4]) : 20;

    // The plug-in's config folder is named after its module's base name.
    std::string base = plugin.substr(plugin.rfind('/') + 1);
    base = base.substr(0, base.rfind('.'));
    mkdir((g_Dir + "/" + base).c_str(), 0755);
    const std::string config = g_Dir + "/" + base + "/config.ini";
    WriteFile(config, Config(1.0f));

    std::string scenario = "dt\n";
    for (int i = 0; i < 1000; ++i) scenario += "0.0166667\n";
    WriteFile(g_Dir + "/scenario.csv", scenario);

    const std::string fifo = g_Dir + "/trace.fifo";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0644) != 0) {
        std::fprintf(stderr, "reload_probe: mkfifo %s: %s\n", fifo.c_str(), std::strerror(errno));
        return 2;
    }

    const pid_t host = fork();
    if (host == 0) {
        if (chdir(g_Dir.c_str()) != 0) _exit(127);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        execl(simhost.c_str(), simhost.c_str(), "--plugin", plugin.c_str(), "--scenario", "scenario.csv", "--trace",
              "trace.fifo", "--repeat", "1000000000", static_cast<char*>(nullptr));
        _exit(127);
    }

    FLineReader reader;
    reader.Fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    reader.Host = host;
    int status = 0;
    if (reader.Fd < 0 || !WaitForSide(reader, +1, Clock::now() + std::chrono::seconds(10))) {
        std::fprintf(stderr, "reload_probe: the host never showed the starting offset\n");
        if (!reader.HostGone) {
            kill(host, SIGKILL);
            waitpid(host, &status, 0);
        }
        return 1;
    }

    int failures = 0;
    int side = +1;
    for (int edit = 0; edit < edits; ++edit) {
        side = -side;
        // Let the previous edit's notifications drain before the next write.
        const auto quiet = Clock::now() + std::chrono::milliseconds(60);
        std::string line;
        while (reader.Next(line, quiet)) {
        }
        const std::string text = Config(static_cast<float>(side));
        const auto written = Clock::now();
        WriteFile(config, text);
        if (!WaitForSide(reader, side, written + std::chrono::seconds(3))) {
            std::printf("timeout\n");
            ++failures;
            continue;
        }
        std::printf("%.1f\n", std::chrono::duration<double, std::micro>(Clock::now() - written).count());
        std::fflush(stdout);
    }

    if (!reader.HostGone) {
        kill(host, SIGTERM);
        waitpid(host, &status, 0);
    }
    close(reader.Fd);
    unlink(fifo.c_str());
    return failures == 0 ? 0 : 1;
}
