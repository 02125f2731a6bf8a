// Writes the program's icon into a hicolor icon theme folder: PNGs from 16 to 256 pixels and
// the SVG, all from the design the window icon is drawn from.
//   export-icons <folder> <icon name>
#include "app/Pictures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: export-icons FOLDER NAME\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        if (!QDir().mkpath(dir) ||
            !DrawProgramPicture(size, false).save(dir + QLatin1Char('/') + name + ".png")) {
            std::fprintf(stderr, "export-icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    const QString scalable = folder + QStringLiteral("/scalable/apps");
    QDir().mkpath(scalable);
    QFile svg(scalable + QLatin1Char('/') + name + ".svg");
    if (!svg.open(QIODevice::WriteOnly)) {
        return 1;
    }
    svg.write(QByteArray::fromStdString(ProgramPictureSvg(false)));
    return 0;
}
