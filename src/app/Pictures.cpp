#include "app/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
QPixmap DrawProgramPicture(int size, bool alert) {
    const QColor face = alert ? QColor(200, 30, 30) : QColor(30, 90, 200);
    const QColor edge = alert ? QColor(120, 10, 10) : QColor(15, 45, 120);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    // A screen on a stand ...
    p.setPen(QPen(edge, 1.5));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(2, 3, 28, 20), 3, 3);
    p.setBrush(edge);
    p.drawRect(QRectF(13, 23, 6, 4));
    p.drawRoundedRect(QRectF(8, 27, 16, 3), 1.5, 1.5);
    // ... showing a heartbeat.
    QPainterPath beat;
    beat.moveTo(5, 14);
    beat.lineTo(11, 14);
    beat.lineTo(14, 7);
    beat.lineTo(18, 19);
    beat.lineTo(21, 12);
    beat.lineTo(27, 12);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(beat);
    return pixmap;
}
} // namespace

QIcon MakeProgramIcon(bool alert) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        icon.addPixmap(DrawProgramPicture(size, alert));
    }
    return icon;
}
