/*
 * Draws the program's picture from one set of shapes on a 32 x 32 grid, either as pixels through
 * QPainter or as SVG text. Draw paints the screen, stand and foot, and then the heartbeat or the
 * two pause bars; IconOf calls it once for each icon size. The public functions only choose the
 * colours and the form. The SVG writer reads the same constants as Draw, so a changed coordinate
 * shows in both, but a new shape has to be added in both places.
 */
#include "app/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cstdio>

namespace {
// The design on a 32 x 32 grid.
struct Colours {
    const char* face;
    const char* edge;
};
constexpr Colours NORMAL{"#1e5ac8", "#0f2d78"};
constexpr Colours ALERT{"#c81e1e", "#780a0a"};
constexpr Colours PAUSED{"#7a7a7a", "#3c3c3c"};
// Checks paused: two bars where the heartbeat runs, so that it tells without colour.
constexpr double PAUSE_BARS[][4] = {{12, 8, 3, 10}, {17, 8, 3, 10}}; // x, y, width, height
// Line widths are in grid units like the coordinates, so they grow with the picture: at 64 pixels
// this outline is 3 pixels wide.
constexpr double EDGE_WIDTH = 1.5;
constexpr double SCREEN[] = {2, 3, 28, 20, 3}; // x, y, width, height, corner radius
constexpr double NECK[] = {13, 23, 6, 4};      // x, y, width, height
constexpr double FOOT[] = {8, 27, 16, 3, 1.5}; // x, y, width, height, corner radius
// Corner points of the line from left to right. y grows downwards, so 7 is the peak and 19 the
// dip.
constexpr double BEAT[][2] = {{5, 14}, {11, 14}, {14, 7}, {18, 19}, {21, 12}, {27, 12}};
constexpr double BEAT_WIDTH = 2.2;

const Colours& Of(bool alert) {
    return alert ? ALERT : NORMAL;
}
} // namespace

namespace {
// Paints from back to front, so that the white mark lies on top of the screen. The image starts
// transparent, which leaves the area around the shapes clear.
QImage Draw(int size, const Colours& colours, bool paused) {
    const QColor face(colours.face);
    const QColor edge(colours.edge);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on all drawing is in grid units. At size 16 the factor is 0.5, and the screen's
    // width of 28 becomes 14 pixels.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(edge, EDGE_WIDTH));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(SCREEN[0], SCREEN[1], SCREEN[2], SCREEN[3]), SCREEN[4], SCREEN[4]);
    p.setBrush(edge);
    p.drawRect(QRectF(NECK[0], NECK[1], NECK[2], NECK[3]));
    p.drawRoundedRect(QRectF(FOOT[0], FOOT[1], FOOT[2], FOOT[3]), FOOT[4], FOOT[4]);
    if (paused) {
        // The bars are plain filled rectangles; with the edge pen still set they would get a
        // coloured outline.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (const auto& bar : PAUSE_BARS) {
            p.drawRect(QRectF(bar[0], bar[1], bar[2], bar[3]));
        }
        return image;
    }
    QPainterPath beat;
    beat.moveTo(BEAT[0][0], BEAT[0][1]);
    for (std::size_t i = 1; i < std::size(BEAT); ++i) {
        beat.lineTo(BEAT[i][0], BEAT[i][1]);
    }
    // Without this the edge brush would still be set and would fill the area the open path
    // encloses.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, BEAT_WIDTH, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(beat);
    return image;
}

QIcon IconOf(const Colours& colours, bool paused) {
    QIcon icon;
    // Each size is drawn from the shapes instead of being scaled from one bitmap, so the small
    // ones keep their proportions.
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(Draw(size, colours, paused)));
    }
    return icon;
}
} // namespace

QImage DrawProgramPicture(int size, bool alert) {
    return Draw(size, Of(alert), false);
}

std::string ProgramPictureSvg(bool alert) {
    const Colours& c = Of(alert);
    char svg[2048];
    std::string points;
    for (const auto& point : BEAT) {
        char one[32];
        // The points become "5,14 11,14 14,7" and so on, with a space before each one but the
        // first.
        std::snprintf(one, sizeof one, "%s%g,%g", points.empty() ? "" : " ", point[0], point[1]);
        points += one;
    }
    // The arguments must follow the order of the placeholders: position, size, radius where there
    // is one, fill, stroke and stroke width for each shape. The compiler cannot tell two swapped
    // doubles apart.
    std::snprintf(
        svg, sizeof svg,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
        "viewBox=\"0 0 32 32\">\n"
        "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"%s\" stroke=\"%s\" "
        "stroke-width=\"%g\"/>\n"
        "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\" stroke=\"%s\" "
        "stroke-width=\"%g\"/>\n"
        "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"%s\" stroke=\"%s\" "
        "stroke-width=\"%g\"/>\n"
        "  <polyline points=\"%s\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%g\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
        "</svg>\n",
        SCREEN[0], SCREEN[1], SCREEN[2], SCREEN[3], SCREEN[4], c.face, c.edge, EDGE_WIDTH, NECK[0],
        NECK[1], NECK[2], NECK[3], c.edge, c.edge, EDGE_WIDTH, FOOT[0], FOOT[1], FOOT[2], FOOT[3],
        FOOT[4], c.edge, c.edge, EDGE_WIDTH, points.c_str(), BEAT_WIDTH);
    return svg;
}

QIcon MakeProgramIcon(bool alert) {
    return IconOf(Of(alert), false);
}

QIcon MakePausedIcon() {
    return IconOf(PAUSED, true);
}
