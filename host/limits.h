/*
 * The filter's fixed numbers that its hosts need too: the largest frame it
 * turns, the indices of its track bars and check boxes, and the command
 * identifiers of its settings-window buttons.  Plain C, and
 * nothing but these, so that the plug-in and every host of ours read them
 * from one place.
 */
#ifndef VELKARO_LIMITS_H
#define VELKARO_LIMITS_H

/* Frames larger than this are handed back unchanged. */
#define FRAME_MAX_W 4096
#define FRAME_MAX_H 2048

/* Track bars and check boxes, by index. */
enum {
    TRACK_SPEED = 0,
    TRACK_RADIUS = 1,
    TRACK_CUT = 2,
    TRACK_BACKGROUND = 3,
    TRACK_COUNT = 4
};

enum {
    CHECK_COUNTER_CLOCKWISE = 0,
    CHECK_TRUE_CIRCLE = 1,
    CHECK_FIXED_90 = 2,
    CHECK_BLEND = 3,
    CHECK_RING = 4,
    CHECK_SWING = 5,
    CHECK_STRONG_SWING = 6,
    CHECK_USE_SEQUENCE = 7,
    CHECK_COUNT = 8
};

/* Command identifiers of the three buttons. */
#define BUTTON_ID_MASK_LOAD 40101
#define BUTTON_ID_MASK_CLEAR 40102
#define BUTTON_ID_SEQ_LOAD 40103

#endif /* VELKARO_LIMITS_H */
