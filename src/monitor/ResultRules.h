#pragma once

#include "targets/TargetList.h"

#include <functional>
#include <string>
#include <string_view>

// Records one check result in its target: the result time, the next check one interval
// later, the status (the old one kept as previous) and the count of failures still to come
// before a mail.
void UpdateTargetResult(TargetInfo& target, int result, Time64 now);

// True when the target's mail counter asks for a mail and the failures have counted down to it.
bool IsMailDue(const TargetInfo& target);

// Failing: status failed, or being checked (or just modified) after a failure.
bool IsFailing(const TargetInfo& target);
// Which failing targets count; all of them when empty.
using FailureFilter = std::function<bool(const TargetInfo&)>;
int CountFailingTargets(const TargetList& targets, const FailureFilter& counts = {});

// "No Error", or the number of failing targets followed by " Response Failure".
std::string MakeStatusSummary(const TargetList& targets, const FailureFilter& counts = {});

// Position of the first target with exactly this address and port; -1 when there is none.
int FindTarget(const TargetList& targets, std::string_view address, std::string_view port);
