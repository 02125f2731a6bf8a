// Which target the check timer watches.
#include "app/DlgMain.h"

// The first, in list order, of the targets due soonest; with every target at "never" the
// first target, which is then never due.
void DlgMain::SelectNextTarget() {
    m_nextTarget = m_targets.empty() ? nullptr : &m_targets.front();
    Time64 best = TIME_NEVER;
    for (auto& target : m_targets) {
        if (target.m_nextUpdate < best) {
            m_nextTarget = &target;
            best = target.m_nextUpdate;
        }
    }
}
