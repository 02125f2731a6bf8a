#include "platform/VxHttp.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    HttpGlobalInit();
    QCoreApplication application(argc, argv); // probes report through its event queue
    return RUN_ALL_TESTS();
}
