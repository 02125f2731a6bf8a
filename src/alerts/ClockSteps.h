#pragma once

// A wall clock set back (a wrong boot time corrected) must not stop the checks until it catches
// up again.

#include "targets/TargetList.h"

// Targets whose next check lies further ahead than their interval get it one interval from now;
// how many did.
int PullInFutureChecks(TargetList& targets, Time64 now);
