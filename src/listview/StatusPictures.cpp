#include "listview/StatusPictures.h"

#include <QImage>

namespace {
struct PictureColours {
    QRgb face, light, dark;
};

constexpr PictureColours COLOURS[STATUS_PICTURE_COUNT] = {
    {qRgb(255, 255, 255), qRgb(192, 192, 192), qRgb(134, 134, 134)},
    {qRgb(0, 255, 0), qRgb(166, 202, 240), qRgb(0, 128, 0)},
    {qRgb(255, 0, 0), qRgb(255, 0, 255), qRgb(128, 0, 0)},
    {qRgb(160, 160, 160), qRgb(208, 208, 208), qRgb(96, 96, 96)}, // offline: grey
    {qRgb(255, 176, 0), qRgb(255, 224, 128), qRgb(160, 96, 0)},
    {qRgb(160, 140, 255), qRgb(210, 200, 255), qRgb(80, 60, 160)},
};

constexpr QRgb MASK = qRgb(255, 255, 255);
} // namespace

std::array<QPixmap, STATUS_PICTURE_COUNT> MakeStatusPictures() {
    std::array<QPixmap, STATUS_PICTURE_COUNT> pictures;
    const int w = STATUS_PICTURE_WIDTH;
    const int h = STATUS_PICTURE_HEIGHT;
    for (int i = 0; i < static_cast<int>(STATUS_PICTURE_COUNT); ++i) {
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                QRgb colour = COLOURS[i].face;
                if (x == w - 1 || y == h - 1) {
                    colour = COLOURS[i].dark;
                } else if (x == 0 || y == 0) {
                    colour = COLOURS[i].light;
                }
                image.setPixel(x, y, colour == MASK ? qRgba(0, 0, 0, 0) : colour);
            }
        }
        pictures[static_cast<std::size_t>(i)] = QPixmap::fromImage(image);
    }
    return pictures;
}
