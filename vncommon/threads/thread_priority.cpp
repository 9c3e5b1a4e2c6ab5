#include "vncommon/threads/thread_priority.h"

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/sync/event.h"
#include "platform/sync/priority.h"
#include "platform/sync/thread.h"

namespace {

bool IsIncreaseBasePriority(std::u16string_view privilege) {
    return platform::EqualsNoCase(privilege, SE_INC_BASE_PRIORITY_NAME);
}

// Asks the scheduler for the lowest real-time setting on a thread that exists only for the
// question, so no thread of the caller's changes.
bool MayUseRealTimeScheduling() {
    platform::Event done(platform::ResetMode::Manual);
    auto probe = platform::Thread::Start(
        [&done] {
            platform::WaitOne(done);
            return DWORD{0};
        },
        platform::ThreadOptions().Name("VNPrivilegeProbe"));
    if (!probe) return false;
    const auto params = platform::MapPriorityLevel(platform::kMaxTimeSharedLevel + 1);
    const bool applied =
        params && platform::ApplyScheduling(probe->Ref(), *params) == platform::SchedulingOutcome::Applied;
    done.Set();
    probe->Join();
    return applied;
}

}  // namespace

bool SetThreadAbsolutePriority(int priority, int level) {
    if (level < platform::kMinPriorityLevel || level > platform::kMaxPriorityLevel) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // No privilege needs switching on here, and without the right to real-time scheduling the
    // level is still recorded (the platform says so once), so there is nothing to ask first.
    return SetThreadPriorityLevel(platform::CurrentThreadRef(), priority, level);
}

bool SetThreadPriorityLevel(const platform::ThreadRef& thread, int priority, int level) {
    platform::SetThreadPriority(thread, priority);
    if (platform::SetThreadPriorityLevel(thread, level)) return true;
    const DWORD error = GetLastError();
    platform::SetThreadPriority(thread, priority);
    SetLastError(error);
    return false;
}

bool EnablePrivilege(std::u16string_view privilege) {
    if (!IsIncreaseBasePriority(privilege)) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return false;
    }
    if (!MayUseRealTimeScheduling()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return false;
    }
    return true;
}

bool CurrentProcessHasPrivilege(std::u16string_view privilege) {
    return IsIncreaseBasePriority(privilege) && MayUseRealTimeScheduling();
}
