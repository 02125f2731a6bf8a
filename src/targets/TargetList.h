#pragma once

#include "targets/TargetInfo.h"

#include <list>

// Display order, appended at the end, removed anywhere; positions of the other
// elements stay valid across both, which the watched-target position relies on.
using TargetList = std::list<TargetInfo>;
