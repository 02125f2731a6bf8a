#pragma once

#include "targets/TargetInfo.h"

#include <QPixmap>
#include <QRgb>

#include <array>
#include <cstddef>
#include <iterator>

inline constexpr int STATUS_PICTURE_WIDTH = 32;
inline constexpr int STATUS_PICTURE_HEIGHT = 16;

// Beside the result's pictures (no result, OK, failed, offline), a failure the operator knows
// of: acknowledged (amber) or snoozed (violet).
inline constexpr int IMAGE_ACKNOWLEDGED = 4;
inline constexpr int IMAGE_SNOOZED = 5;
// Changing between answering and failing: neither result is to be trusted.
inline constexpr int IMAGE_FLAPPING = 6;
// Answering, but with a warning: a certificate near its end, an answer slower than its limit.
inline constexpr int IMAGE_WARNING = 7;

// The mark drawn on a picture's face, so that no two states differ by colour alone.
enum class StatusMark { NONE, TICK, CROSS, DASH, BANG, ZED, PAUSE, ZIGZAG, TRIANGLE };

// A state's picture: a face with a light top-left edge and a dark bottom-right edge, and its
// mark in the dark edge's colour. White is transparent, so "no result" shows as an empty frame.
// word: what the Status column writes beside the picture, if anything.
struct StatusLook {
    int picture; // the index the rows use
    QRgb face;
    QRgb light;
    QRgb dark;
    StatusMark mark;
    const char* word = nullptr;
};

// One row per state, in picture order. A new state is a new index above and one row here.
inline constexpr StatusLook STATUS_LOOKS[] = {
    {IMAGE_NONE, qRgb(255, 255, 255), qRgb(192, 192, 192), qRgb(134, 134, 134), StatusMark::NONE},
    {IMAGE_OK, qRgb(0, 255, 0), qRgb(166, 202, 240), qRgb(0, 128, 0), StatusMark::TICK},
    {IMAGE_NG, qRgb(255, 0, 0), qRgb(255, 0, 255), qRgb(128, 0, 0), StatusMark::CROSS},
    {IMAGE_OFFLINE, qRgb(160, 160, 160), qRgb(208, 208, 208), qRgb(96, 96, 96), StatusMark::DASH,
     "offline"},
    {IMAGE_ACKNOWLEDGED, qRgb(255, 176, 0), qRgb(255, 224, 128), qRgb(160, 96, 0),
     StatusMark::BANG},
    {IMAGE_SNOOZED, qRgb(160, 140, 255), qRgb(210, 200, 255), qRgb(80, 60, 160), StatusMark::ZED},
    {IMAGE_FLAPPING, qRgb(255, 120, 60), qRgb(255, 200, 160), qRgb(150, 50, 0), StatusMark::ZIGZAG,
     "flapping"},
    {IMAGE_WARNING, qRgb(255, 215, 0), qRgb(255, 240, 150), qRgb(140, 110, 0), StatusMark::TRIANGLE,
     "warning"},
};
inline constexpr std::size_t STATUS_PICTURE_COUNT = std::size(STATUS_LOOKS);
static_assert(
    [] {
        for (std::size_t i = 0; i < STATUS_PICTURE_COUNT; ++i) {
            if (STATUS_LOOKS[i].picture != static_cast<int>(i)) {
                return false;
            }
        }
        return true;
    }(),
    "the looks stand in picture order");

// The row pictures, by those numbers.
std::array<QPixmap, STATUS_PICTURE_COUNT> MakeStatusPictures();
// One look's picture, for any mark (also those no state uses yet).
QImage DrawStatusPicture(const StatusLook& look);
