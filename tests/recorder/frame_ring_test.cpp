// The recorder's ring with the camera thread pushing while another thread
// copies out, as when a recording is written during play.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "recorder/frame_ring.h"

namespace {

// Every word of frame n carries n, so a torn copy shows.
FRecordedFrame Numbered(std::uint32_t n) {
    FRecordedFrame f;
    std::uint32_t words[kRecordedFrameWords];
    for (std::uint32_t& w : words) w = n;
    std::memcpy(&f, words, sizeof words);
    return f;
}

// The plug-in's ring lives as long as the process; a test's goes with it.
struct FOwnedRing {
    FFrameRing Ring;
    ~FOwnedRing() { delete[] Ring.Words; }
};

std::uint32_t WordOf(const FRecordedFrame& f, std::size_t i) {
    std::uint32_t words[kRecordedFrameWords];
    std::memcpy(words, &f, sizeof words);
    return words[i];
}

TEST(FrameRing, KeepsTheNewestFramesInOrder) {
    FOwnedRing owned;
    FFrameRing& ring = owned.Ring;
    ASSERT_TRUE(ReserveFrameRing(ring, 8));
    EXPECT_TRUE(CopyFrames(ring, 0, 8).empty());
    for (std::uint32_t n = 0; n < 20; ++n) PushFrame(ring, Numbered(n));
    struct {
        std::uint64_t End;
        std::size_t Wanted;
        std::uint32_t First, Count;
    } const cases[] = {
        {20, 8, 13, 7},   // the oldest slot may be the one the next push takes
        {20, 3, 17, 3},
        {15, 4, 13, 2},   // frames before 13 are gone
        {99, 2, 18, 2},   // an end past the pushes is the last push
    };
    for (const auto& c : cases) {
        const std::vector<FRecordedFrame> frames = CopyFrames(ring, c.End, c.Wanted);
        ASSERT_EQ(frames.size(), c.Count) << c.End << " " << c.Wanted;
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(WordOf(frames[i], 0), c.First + i);
    }
}

// Copies taken while frames go in never hold a torn or misplaced frame.
TEST(FrameRing, CopiesDuringPushesHoldOnlyWholeFrames) {
    FOwnedRing owned;
    FFrameRing& ring = owned.Ring;
    ASSERT_TRUE(ReserveFrameRing(ring, 64));
    std::atomic<bool> done{false};
    std::thread camera([&] {
        for (std::uint32_t n = 0; n < 200000; ++n) PushFrame(ring, Numbered(n));
        done = true;
    });
    int copies = 0;
    while (!done) {
        const std::uint64_t end = ring.Written.load();
        const std::vector<FRecordedFrame> frames = CopyFrames(ring, end, 64);
        ++copies;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::uint32_t n = WordOf(frames[i], 0);
            ASSERT_EQ(n, end - frames.size() + i);
            for (std::size_t w = 1; w < kRecordedFrameWords; ++w) ASSERT_EQ(WordOf(frames[i], w), n) << "torn";
        }
    }
    camera.join();
    EXPECT_GT(copies, 0);
}

}  // namespace
