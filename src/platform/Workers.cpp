#include "platform/Workers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
class Workers {
public:
    void SetIdle(std::chrono::milliseconds idle) {
        std::lock_guard lock(m_mutex);
        m_idleFor = idle;
    }
    int Threads() {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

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
            std::lock_guard lock(m_mutex);
            std::thread([this, first = std::move(job)]() mutable {
                first();
                first = nullptr; // what it holds goes now, not when the thread waits
                Serve();
            }).detach();
            ++m_threads;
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
            const bool got = m_wake.wait_for(lock, m_idleFor, [this] { return !m_jobs.empty(); });
            --m_idle;
            if (!got) {
                --m_threads;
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
    int m_threads = 0;
    // An idle thread waits this long for another job, then ends.
    std::chrono::milliseconds m_idleFor{30000};
};

Workers& TheWorkers() {
    // Never destroyed: detached threads may still wait on it while the program ends.
    static Workers* const workers = new Workers;
    return *workers;
}
} // namespace

bool RunOnWorker(std::function<void()> job) {
    return TheWorkers().Run(std::move(job));
}

void SetWorkerIdle(std::chrono::milliseconds idle) {
    TheWorkers().SetIdle(idle);
}

int WorkerThreads() {
    return TheWorkers().Threads();
}
