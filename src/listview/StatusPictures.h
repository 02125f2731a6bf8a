#pragma once

#include <QPixmap>

#include <array>

inline constexpr int STATUS_PICTURE_WIDTH = 32;
inline constexpr int STATUS_PICTURE_HEIGHT = 16;

// The three row pictures (no result, OK, failed): a face with a light top-left edge and a
// dark bottom-right edge. White is transparent, so "no result" shows as an empty frame.
std::array<QPixmap, 3> MakeStatusPictures();
