/*
 * Keeps the newest camera frames in a ring and, on request, writes the last seconds of them to a
 * pair of CSV files. StartRecorder reserves the ring and starts a writer thread; after that the
 * camera thread pushes frames and posts requests, while the copying and file work happen on the
 * writer thread. The two share one FRecorder, and a request passes between them through its
 * atomics without a lock.
 */
#include "recorder/recorder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "log/log.h"
#include "platform/win32/native_path.h"
#include "platform/win32/win32.h"
#include "recorder/frame_ring.h"
#include "recorder/recording_file.h"

namespace {

// Folder and ReservedSeconds are plain fields because StartRecorder sets them before the writer
// thread exists and they do not change afterwards.
struct FRecorder {
    FFrameRing Ring;
    bool On = false;
    float ReservedSeconds = 0.0f;
    std::string Folder;
    // The frame count at the moment of the request, so frames pushed while the writer wakes up
    // stay out of the recording.
    std::atomic<std::uint64_t> RequestedEnd{0};
    std::atomic<float> RequestedSeconds{0.0f};
    // A counter rather than a flag, so a request made during a write still differs from the last
    // count the writer saw.
    std::atomic<std::uint32_t> Requests{0};
    bool OffPressLogged = false;  // camera thread only
};

FRecorder& Recorder() {
    // Never destroyed: the camera thread may record until the process ends.
    static FRecorder* recorder = new FRecorder;
    return *recorder;
}

// "20261231-181500": the UTC time of the write, to the second.
std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

bool Exists(const std::string& windowsPath) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be checked counts as
    // absent.
    return std::filesystem::exists(NativePath(windowsPath), error);
}

bool WriteWhole(const std::string& windowsPath, const std::string& text, std::string& why) {
    std::FILE* file = std::fopen(NativePath(windowsPath).c_str(), "wb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closed even after a short write, and checked because buffered bytes may reach the file only
    // now.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) why = "the write did not complete";
    return written && closed;
}

void WriteRecording(std::uint64_t end) {
    FRecorder& r = Recorder();
    FLogger& log = FLogger::Get();
    // With 30 seconds reserved, a request for 60 gives 30 and a negative one gives 0.
    const float wanted = std::clamp(r.RequestedSeconds.load(std::memory_order_relaxed), 0.0f, r.ReservedSeconds);
    // Copies all the ring still holds up to the request, then lets LastSeconds cut it by time, as
    // the frame count alone does not tell the duration.
    const std::vector<FRecordedFrame> frames = LastSeconds(CopyFrames(r.Ring, end, r.Ring.Capacity), wanted);
    if (frames.empty()) {
        log.Print("Recording not written: no frame recorded yet");
        return;
    }
    const std::string folder = r.Folder + "\\recordings";
    std::error_code error;
    // The error is not looked at here: if the folder is missing, opening the file fails and that
    // reason is logged.
    std::filesystem::create_directories(NativePath(folder), error);
    // Two writes in one second get a number each rather than one file.
    const std::string stamp = UtcStamp();
    std::string base = folder + "\\" + stamp;
    // A taken "20261231-181500" is followed by "20261231-181500-2", then "-3"; the bound on n
    // keeps the search finite.
    for (int n = 2; Exists(base + ".csv") && n < 100; ++n) base = folder + "\\" + stamp + "-" + std::to_string(n);
    std::string why;
    if (!WriteWhole(base + ".csv", RecordingScenarioText(frames), why) ||
        !WriteWhole(base + "-camera.csv", RecordingCameraText(frames), why)) {
        log.Print("Cannot write recording: %s.csv: %s", base.c_str(), why.c_str());
        return;
    }
    // mingw's printf checks know no %zu.
    log.Print("Recording written: %s.csv (%llu frames, camera in %s-camera.csv)", base.c_str(),
              static_cast<unsigned long long>(frames.size()), base.c_str());
}

DWORD WINAPI RecordingWriterThread(LPVOID) {
    FRecorder& r = Recorder();
    std::uint32_t seen = 0;
    for (;;) {
        // Returns at once if the count has already moved on from seen. Several requests during one
        // write therefore lead to a single further write, using the latest values.
        r.Requests.wait(seen, std::memory_order_acquire);
        // Read before the request's values: the acquire pairs with the release in
        // RequestRecording, so they are at least as new as this count.
        seen = r.Requests.load(std::memory_order_acquire);
        try {
            WriteRecording(r.RequestedEnd.load(std::memory_order_acquire));
        } catch (...) {
            // Out of memory for the copy or the text: this recording is lost,
            // the next press tries again.
        }
    }
}

}  // namespace

void StartRecorder(float seconds, const std::string& folder) {
    FRecorder& r = Recorder();
    // Written as a negation so that NaN is refused along with zero and negative lengths.
    if (r.On || !(seconds > 0.0f)) return;
    const float kept = std::min(seconds, kRecorderMaxSeconds);
    // The extra slot makes up for the oldest frame, which CopyFrames drops from a full ring
    // because it may be being overwritten. A product of 120.5 gives 121 frames and 122 slots.
    const auto frames = static_cast<std::size_t>(std::ceil(kept * kRecorderReservedFps)) + 1;
    if (!ReserveFrameRing(r.Ring, frames)) {
        FLogger::Get().Print("Recorder off: cannot reserve memory for %g seconds", static_cast<double>(kept));
        return;
    }
    r.Folder = folder;
    r.ReservedSeconds = kept;
    if (CreateThread(nullptr, 0, RecordingWriterThread, nullptr, 0, nullptr) == nullptr) {
        FLogger::Get().Print("Recorder off: cannot start its writer thread");
        return;
    }
    // Set last, so requests are accepted only once there is a thread to serve them.
    r.On = true;
}

bool RecorderOn() { return Recorder().On; }

float RecorderReservedSeconds() { return Recorder().ReservedSeconds; }

// Needs a reserved ring, since the slot is found modulo Capacity, which is zero before that; call
// it only when RecorderOn() is true.
void RecordFrame(const FRecordedFrame& frame) { PushFrame(Recorder().Ring, frame); }

void RequestRecording(float seconds) {
    FRecorder& r = Recorder();
    if (!r.On) {
        if (!r.OffPressLogged) {
            r.OffPressLogged = true;
            FLogger::Get().Print("Recording not written: the recorder is off ([recorder] seconds = 0 at start)");
        }
        return;
    }
    // Relaxed is enough on the camera thread, which is the one that advances Written.
    r.RequestedEnd.store(r.Ring.Written.load(std::memory_order_relaxed), std::memory_order_relaxed);
    r.RequestedSeconds.store(seconds, std::memory_order_relaxed);
    // Must come after the two stores above: its release is what makes them visible to the writer.
    r.Requests.fetch_add(1, std::memory_order_release);
    r.Requests.notify_one();
}
