#include "monitor/MessageWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

// The program's end stops every wait still open, nested ones included, at once; later waits
// return at once.
TEST(MessageWait, RunsEventsForItsTimeAndEndsAtOnceWhenTheProgramEnds) {
    MessageWait waits;
    bool ran = false;
    QTimer::singleShot(10, [&] { ran = true; });
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(waits.Wait(100));
    EXPECT_GE(timer.elapsed(), 100);
    EXPECT_TRUE(ran); // events flow during the wait

    bool innerEnded = false;
    QTimer::singleShot(20, [&] {
        QTimer::singleShot(30, [&] { waits.EndAll(); });
        innerEnded = !waits.Wait(60000); // a nested wait, inside the outer one
    });
    timer.restart();
    EXPECT_FALSE(waits.Wait(60000));
    EXPECT_TRUE(innerEnded);
    // Far below the minute they were asked to wait, with room for a busy machine.
    EXPECT_LT(timer.elapsed(), 30000);
    timer.restart();
    EXPECT_FALSE(waits.Wait(60000));
    EXPECT_LT(timer.elapsed(), 30000);
}
