#include "recorder/frame_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

std::uint32_t* Slot(const FFrameRing& ring, std::uint64_t frame) {
    return ring.Words + (frame % ring.Capacity) * kRecordedFrameWords;
}

}  // namespace

bool ReserveFrameRing(FFrameRing& ring, std::size_t frames) {
    if (frames == 0) return false;
    // Never freed: the camera thread may push until the process ends.
    ring.Words = new (std::nothrow) std::uint32_t[frames * kRecordedFrameWords]();
    ring.Capacity = ring.Words != nullptr ? frames : 0;
    return ring.Words != nullptr;
}

void PushFrame(FFrameRing& ring, const FRecordedFrame& frame) {
    std::uint32_t words[kRecordedFrameWords];
    std::memcpy(words, &frame, sizeof words);
    const std::uint64_t n = ring.Written.load(std::memory_order_relaxed);
    // Frame n takes the slot of frame n - Capacity. Each word is a release
    // store: a copy that reads any of them has also seen the count that said
    // n frames were done, and so drops the old frame it may have torn.
    std::uint32_t* slot = Slot(ring, n);
    for (std::size_t i = 0; i < kRecordedFrameWords; ++i)
        std::atomic_ref<std::uint32_t>(slot[i]).store(words[i], std::memory_order_release);
    ring.Written.store(n + 1, std::memory_order_release);
}

std::vector<FRecordedFrame> CopyFrames(const FFrameRing& ring, std::uint64_t end, std::size_t wanted) {
    std::vector<FRecordedFrame> frames;
    if (ring.Capacity == 0) return frames;
    const std::uint64_t written = ring.Written.load(std::memory_order_acquire);
    if (end > written) end = written;
    const std::uint64_t begin = end - std::min<std::uint64_t>({end, wanted, ring.Capacity});
    frames.resize(static_cast<std::size_t>(end - begin));
    for (std::uint64_t f = begin; f < end; ++f) {
        std::uint32_t words[kRecordedFrameWords];
        const std::uint32_t* slot = Slot(ring, f);
        for (std::size_t i = 0; i < kRecordedFrameWords; ++i)
            words[i] = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(slot[i])).load(std::memory_order_acquire);
        std::memcpy(&frames[static_cast<std::size_t>(f - begin)], words, sizeof words);
    }
    // Once n frames are done the camera thread may be writing frame n over
    // frame n - Capacity: every frame up to that one may be torn and goes.
    const std::uint64_t after = ring.Written.load(std::memory_order_acquire);
    if (after >= ring.Capacity) {
        const std::uint64_t firstWhole = after - ring.Capacity + 1;
        if (firstWhole > begin) {
            const std::size_t lost = static_cast<std::size_t>(std::min<std::uint64_t>(firstWhole - begin, frames.size()));
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(lost));
        }
    }
    return frames;
}
