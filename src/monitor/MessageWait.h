#pragma once

#include <vector>

class QEventLoop;

// Waits that keep the thread's events flowing (ticks, results, the user's commands), each in
// an event loop of its own that a timer ends: nothing spins while waiting. When the program
// ends, EndAll() ends every wait still open (they may be nested) and makes later ones return
// at once.
class MessageWait {
public:
    MessageWait() = default;
    MessageWait(const MessageWait&) = delete;
    MessageWait& operator=(const MessageWait&) = delete;

    // Returns after at least ms milliseconds; false when the waits were ended instead.
    bool Wait(unsigned ms);
    void EndAll();
    bool Ended() const { return m_ended; }

private:
    std::vector<QEventLoop*> m_loops;
    bool m_ended = false;
};
