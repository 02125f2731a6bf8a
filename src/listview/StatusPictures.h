#pragma once

#include <QPixmap>

#include <array>
#include <cstddef>

inline constexpr int STATUS_PICTURE_WIDTH = 32;
inline constexpr int STATUS_PICTURE_HEIGHT = 16;
inline constexpr std::size_t STATUS_PICTURE_COUNT = 4;

// The row pictures (no result, OK, failed, offline): a face with a light top-left edge and a
// dark bottom-right edge. White is transparent, so "no result" shows as an empty frame.
std::array<QPixmap, STATUS_PICTURE_COUNT> MakeStatusPictures();
