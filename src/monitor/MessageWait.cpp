/*
 * Each Wait runs a nested event loop and lists it in m_loops, so that EndAll, called from an event
 * inside, can quit them all.
 */
#include "monitor/MessageWait.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

bool MessageWait::Wait(unsigned ms) {
    if (m_ended) {
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end up to 5 % early
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::min<unsigned>(ms, 0x7fffffff)));
    m_loops.push_back(&loop);
    loop.exec();
    // The loop dies on return; its pointer must not stay for EndAll.
    std::erase(m_loops, &loop);
    return !m_ended;
}

void MessageWait::EndAll() {
    m_ended = true;
    for (QEventLoop* loop : m_loops) {
        loop->quit();
    }
}
