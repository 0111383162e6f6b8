// Frames' memory: every size from a few pixels to the largest frame is
// whole, writable to its last byte, zeroed in a new frame, and given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "editor/editor_host.h"
#include "pixels/pixel_memory.h"

namespace velkaro {
namespace {

TEST(PixelMemory, EveryBlockIsWholeAndItsBigOnesStartOnAHugePage) {
    constexpr size_t kMiB = size_t(1) << 20;
    const size_t sizes[] = {1, 6, 4096, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 4 * kMiB + 4095, 12441600,
                            4096 * 2048 * 6 + 6};
    for (size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        auto *p = static_cast<unsigned char *>(allocate_pixels(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        if (pixels_mapped_alone(bytes)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
        }
        for (size_t at = 0; at < bytes; at += 4096) p[at] = static_cast<unsigned char>(at);
        p[bytes - 1] = 0xA5;
        EXPECT_EQ(p[bytes - 1], 0xA5);
        free_pixels(p, bytes);
    }
}

TEST(PixelMemory, FramesOfEverySizeStartZeroAndCopyWhole) {
    const struct {
        int w, h, pitch;
    } cases[] = {{1, 1, 0}, {640, 480, 0}, {1920, 1080, 1921}, {4096, 2048, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Frame f(c.w, c.h, c.pitch);
        ASSERT_EQ(f.pixels.size(), static_cast<size_t>(f.pitch) * c.h);
        bool zero = true;
        for (const PIXEL_YC &px : f.pixels) zero = zero && px.y == 0 && px.cb == 0 && px.cr == 0;
        EXPECT_TRUE(zero);
        f.at(c.w - 1, c.h - 1) = PIXEL_YC{4096, -2048, 2047};
        Frame copy = f;
        EXPECT_EQ(std::memcmp(copy.pixels.data(), f.pixels.data(), f.pixels.size() * sizeof(PIXEL_YC)), 0);
        // Growing past the first block moves the pixels into a new one.
        copy.pixels.resize(copy.pixels.size() * 2 + 1);
        EXPECT_EQ(copy.at(c.w - 1, c.h - 1).cb, -2048);
        EXPECT_EQ(copy.pixels.back().y, 0);
    }
}

}  // namespace
}  // namespace velkaro
