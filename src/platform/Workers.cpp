#include "platform/Workers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
// An idle thread waits this long for another job, then ends.
constexpr auto IDLE = std::chrono::seconds(30);

class Workers {
public:
    bool Run(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            // A waiting thread is free for it: each waiting thread takes one job.
            if (m_idle > static_cast<int>(m_jobs.size())) {
                m_jobs.push_back(std::move(job));
                m_wake.notify_one();
                return true;
            }
        }
        try {
            std::thread([this, first = std::move(job)]() mutable {
                first();
                first = nullptr; // what it holds goes now, not when the thread waits
                Serve();
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    void Serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            const bool got = m_wake.wait_for(lock, IDLE, [this] { return !m_jobs.empty(); });
            --m_idle;
            if (!got) {
                return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_idle = 0;
};
} // namespace

bool RunOnWorker(std::function<void()> job) {
    // Never destroyed: detached threads may still wait on it while the program ends.
    static Workers* const workers = new Workers;
    return workers->Run(std::move(job));
}
