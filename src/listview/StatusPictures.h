#pragma once

#include <QPixmap>

#include <array>
#include <cstddef>

inline constexpr int STATUS_PICTURE_WIDTH = 32;
inline constexpr int STATUS_PICTURE_HEIGHT = 16;

// Beside the result's pictures (no result, OK, failed, offline), a failure the operator knows
// of: acknowledged (amber) or snoozed (violet).
inline constexpr int IMAGE_ACKNOWLEDGED = 4;
inline constexpr int IMAGE_SNOOZED = 5;
inline constexpr std::size_t STATUS_PICTURE_COUNT = 6;

// The row pictures, by those numbers: a face with a light top-left edge and a dark
// bottom-right edge. White is transparent, so "no result" shows as an empty frame.
std::array<QPixmap, STATUS_PICTURE_COUNT> MakeStatusPictures();
