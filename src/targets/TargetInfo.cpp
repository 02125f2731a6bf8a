/*
 * Picks a target's row picture from its current status, or from the previous status when the
 * current one has no picture.
 */
#include "targets/TargetInfo.h"

namespace {
int ImageOf(int status) {
    switch (status) {
    case STATUS_OK:
        return IMAGE_OK;
    case STATUS_NG:
        return IMAGE_NG;
    case STATUS_OFFLINE:
    case STATUS_UNREAD:
        return IMAGE_OFFLINE;
    default:
        return IMAGE_NONE;
    }
}
} // namespace

int TargetInfo::GetStatusImage() const {
    const int own = ImageOf(m_status);
    return own != IMAGE_NONE ? own : ImageOf(m_prevStatus);
}
