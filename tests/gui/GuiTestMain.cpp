#include "platform/VxHttp.h"

#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widget tests need no desktop; a caller may still choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    HttpGlobalInit();
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
