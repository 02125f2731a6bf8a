// Built only by the test that expects it not to build: a widget in the engine's build.
#include "engine/Monitor.h"

#include <QWidget>

int WidgetInEngine() {
    QWidget widget;
    return widget.width();
}
