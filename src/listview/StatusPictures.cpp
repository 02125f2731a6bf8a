/*
 * Paints the small status pictures in code from the table of looks. DrawStatusPicture fills the
 * face and edges pixel by pixel, then strokes the path from MarkPath over them, and
 * MakeStatusPictures does this for each look. Pixmaps need the GUI application to exist first.
 */
#include "listview/StatusPictures.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr QRgb MASK = qRgb(255, 255, 255);

// The marks on a 10 x 10 field in the face's middle, as strokes.
QPainterPath MarkPath(StatusMark mark) {
    QPainterPath path;
    // Each call starts a new stroke, so a cross takes two calls. The list must hold at least one
    // point.
    const auto line = [&path](std::initializer_list<QPointF> points) {
        path.moveTo(*points.begin());
        for (auto it = std::next(points.begin()); it != points.end(); ++it) {
            path.lineTo(*it);
        }
    };
    switch (mark) {
    case StatusMark::NONE:
        break;
    case StatusMark::TICK:
        line({{12, 8}, {15, 11}, {20, 4}});
        break;
    case StatusMark::CROSS:
        line({{12.5, 4}, {19.5, 11}});
        line({{19.5, 4}, {12.5, 11}});
        break;
    case StatusMark::DASH:
        line({{11.5, 7.5}, {20.5, 7.5}});
        break;
    case StatusMark::BANG:
        line({{16, 3}, {16, 8.5}});
        line({{16, 11}, {16, 12}});
        break;
    case StatusMark::ZED:
        line({{12.5, 4}, {19.5, 4}, {12.5, 11}, {19.5, 11}});
        break;
    case StatusMark::PAUSE:
        line({{13.5, 4}, {13.5, 11}});
        line({{18.5, 4}, {18.5, 11}});
        break;
    case StatusMark::ZIGZAG:
        line({{11.5, 10}, {13.5, 5}, {16, 10}, {18.5, 5}, {20.5, 10}});
        break;
    case StatusMark::TRIANGLE:
        // The first point is repeated to close the outline.
        line({{16, 3}, {20.5, 11.5}, {11.5, 11.5}, {16, 3}});
        break;
    }
    return path;
}
} // namespace

QImage DrawStatusPicture(const StatusLook& look) {
    const int w = STATUS_PICTURE_WIDTH;
    const int h = STATUS_PICTURE_HEIGHT;
    // The new image's pixels are uninitialised, so the loops must write each one.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            QRgb colour = look.face;
            // Dark is tested first and so wins the corners it shares with the light edge, top
            // right and bottom left.
            if (x == w - 1 || y == h - 1) {
                colour = look.dark;
            } else if (x == 0 || y == 0) {
                colour = look.light;
            }
            // This applies to the edges as well as the face: a white edge would vanish too.
            image.setPixel(x, y, colour == MASK ? qRgba(0, 0, 0, 0) : colour);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(look.dark), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(MarkPath(look.mark));
    return image;
}

std::array<QPixmap, STATUS_PICTURE_COUNT> MakeStatusPictures() {
    std::array<QPixmap, STATUS_PICTURE_COUNT> pictures;
    for (const StatusLook& look : STATUS_LOOKS) {
        // Stored by picture number, which is how the rows look it up; at() throws on a number past
        // the end.
        pictures.at(static_cast<std::size_t>(look.picture)) =
            QPixmap::fromImage(DrawStatusPicture(look));
    }
    return pictures;
}
