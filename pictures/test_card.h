// The built-in test card: the input of `velkaro render` without INPUT and of
// `velkaro demo`.  Four differently coloured quadrants, each with its number
// in large figures, so the motion is easy to follow.
#ifndef VELKARO_PICTURES_TEST_CARD_H
#define VELKARO_PICTURES_TEST_CARD_H

#include <memory>

#include "io/frame_io.h"

namespace velkaro {

constexpr int kTestCardWidth = 640;
constexpr int kTestCardHeight = 480;
constexpr int kTestCardFps = 30;
constexpr int kTestCardSeconds = 12;

// One picture of the card.
Frame test_card_frame(int w = kTestCardWidth, int h = kTestCardHeight);

// The card for kTestCardSeconds at kTestCardFps.
std::unique_ptr<FrameSource> open_test_card();

}  // namespace velkaro

#endif
