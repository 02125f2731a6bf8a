#pragma once

#include <chrono>
#include <functional>

// Runs a job on a thread of its own, reusing a thread that finished its last job within the
// last while instead of starting one for every job: a check then costs no thread's start and
// end. The threads are detached: the program never waits for them, nor for a job that blocks,
// when it ends. False when no thread could be started.
bool RunOnWorker(std::function<void()> job);

// How long an idle thread waits for another job before it ends (30 s; tests shorten it).
void SetWorkerIdle(std::chrono::milliseconds idle);
// The threads alive now, working or idle.
int WorkerThreads();
