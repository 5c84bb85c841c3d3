// The recorder's memory: the newest frames in a ring reserved once. The
// camera thread writes, one other thread copies out; neither waits for the
// other, and a copy keeps only the frames that were not overwritten meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recorder/recorded_frame.h"

inline constexpr std::size_t kRecordedFrameWords = sizeof(FRecordedFrame) / sizeof(std::uint32_t);

struct FFrameRing {
    std::uint32_t* Words = nullptr;  // Capacity frames of kRecordedFrameWords each
    std::size_t Capacity = 0;
    std::atomic<std::uint64_t> Written{0};  // frames pushed so far
};

// Reserves room for the given number of frames; false (and an empty ring)
// when the memory cannot be had. Called once, before any push.
bool ReserveFrameRing(FFrameRing& ring, std::size_t frames);

// The camera thread's only call: no allocation, no lock, no system call.
void PushFrame(FFrameRing& ring, const FRecordedFrame& frame);

// The frames numbered [end - wanted, end) that are still whole in the ring,
// oldest first; frames overwritten before or during the copy are left out.
std::vector<FRecordedFrame> CopyFrames(const FFrameRing& ring, std::uint64_t end, std::size_t wanted);
