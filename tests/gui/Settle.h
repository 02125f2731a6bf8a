#pragma once

#include <QCoreApplication>

// Lets queued calls and posted events run, as the event loop would between user actions.
inline void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}
