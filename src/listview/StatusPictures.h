#pragma once

#include <QPixmap>

#include <array>

inline constexpr int STATUS_PICTURE_WIDTH = 32;
inline constexpr int STATUS_PICTURE_HEIGHT = 16;

// Beside the three of the result, a failure the operator knows of: acknowledged (amber) or
// snoozed (violet).
inline constexpr int IMAGE_ACKNOWLEDGED = 3;
inline constexpr int IMAGE_SNOOZED = 4;
inline constexpr std::size_t STATUS_PICTURE_COUNT = 5;

// The row pictures (no result, OK, failed, acknowledged, snoozed): a face with a light top-left
// edge and a dark bottom-right edge. White is transparent, so "no result" shows as an empty
// frame.
std::array<QPixmap, STATUS_PICTURE_COUNT> MakeStatusPictures();
