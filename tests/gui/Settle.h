#pragma once

#include <QCoreApplication>
#include <QTest>

// Lets queued calls and posted events run, as the event loop would between user actions.
inline void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// A click as a person gives it: the button held a moment between press and release.
inline void HeldClick(QWidget* widget, QPoint pos, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(widget, Qt::LeftButton, modifiers, pos);
    QTest::qWait(80);
    QTest::mouseRelease(widget, Qt::LeftButton, modifiers, pos);
}
