// Realtime pacing from the outside: plays a scenario with varied time steps
// through simhost --realtime, its trace on a pipe, and compares when each
// trace line arrives with when its frame was due by the scenario's clock
// (the trace's time column), both counted from the first line.
//
// usage: pacing_probe SIMHOST WORKDIR [FRAMES]
// Prints one line: frames=N median_us=... p99_us=... max_us=... drift_us=...
// (drift: the last frame's error, which stays small only without drift).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Steps of a game whose frame rate wanders: 60, 30 and 144 frames a second.
std::string Scenario(int frames) {
    const float steps[] = {1.0f / 60, 1.0f / 60, 1.0f / 30, 1.0f / 144, 1.0f / 144, 1.0f / 60};
    std::string text = "dt,yaw\n";
    char line[64];
    for (int i = 0; i < frames; ++i) {
        std::snprintf(line, sizeof line, "%.9g,%.9g\n", static_cast<double>(steps[i % 6]), 0.01 * i);
        text += line;
    }
    return text;
}

// The value of the named column in a trace line, by the header's order.
double Cell(const std::string& line, std::size_t column) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < column; ++i) start = line.find(',', start) + 1;
    return std::strtod(line.c_str() + start, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pacing_probe SIMHOST WORKDIR [FRAMES]\n");
        return 2;
    }
    const std::string dir = argv[2];
    const int frames = argc > 3 ? std::atoi(argv[3]) : 300;
    const std::string scenario = dir + "/pacing.csv";
    std::ofstream(scenario) << Scenario(frames);

    int out[2];
    if (pipe(out) != 0) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string host = argv[1], scenarioArg = scenario;
    std::vector<char*> args{host.data(), const_cast<char*>("--scenario"), scenarioArg.data(),
                            const_cast<char*>("--trace"), const_cast<char*>("/dev/stdout"),
                            const_cast<char*>("--realtime"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, host.c_str(), &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "pacing_probe: cannot start %s\n", host.c_str());
        return 2;
    }
    close(out[1]);

    std::vector<double> errors;
    std::string pending;
    std::size_t timeColumn = 0;
    bool header = true;
    Clock::time_point first{};
    double firstTime = 0.0;
    char buffer[65536];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (header) {
                const std::size_t at = ("," + line + ",").find(",time,");
                timeColumn = static_cast<std::size_t>(std::count(line.begin(), line.begin() + at, ','));
                header = false;
                continue;
            }
            const double due = Cell(line, timeColumn);
            if (errors.empty() && first == Clock::time_point{}) {
                first = now;
                firstTime = due;
            }
            const double arrived = std::chrono::duration<double>(now - first).count();
            errors.push_back((arrived - (due - firstTime)) * 1e6);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (errors.size() != static_cast<std::size_t>(frames) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pacing_probe: %zu of %d frames, host status %d\n", errors.size(), frames, status);
        return 1;
    }
    const double drift = errors.back();
    std::vector<double> magnitude;
    for (double e : errors) magnitude.push_back(std::fabs(e));
    std::sort(magnitude.begin(), magnitude.end());
    std::printf("frames=%d median_us=%.0f p99_us=%.0f max_us=%.0f drift_us=%.0f\n", frames,
                magnitude[magnitude.size() / 2], magnitude[magnitude.size() * 99 / 100], magnitude.back(), drift);
    return 0;
}
