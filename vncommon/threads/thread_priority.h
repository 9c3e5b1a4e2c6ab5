#pragma once
// Absolute thread priorities (levels 1..31, above the relative priorities of a normal thread)
// and the privilege they need. Levels go to the scheduler through the platform's priority
// mapping; where the process may not use real-time scheduling a request is recorded rather
// than applied and the thread runs at normal priority (said once in the debug output).

#include <string_view>

#include "platform/core/types.h"
#include "platform/sync/thread_ref.h"

// The privilege absolute priorities need: held when the process may use real-time scheduling.
inline constexpr std::u16string_view SE_INC_BASE_PRIORITY_NAME = u"SeIncreaseBasePriorityPrivilege";

// The error of a privilege name the system does not know.
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

// The calling thread to `level`; false (nothing changed) outside 1..31. `priority` is the
// relative priority it keeps if the level cannot be set.
bool SetThreadAbsolutePriority(int priority, int level);

// `thread` to its relative `priority`, then to the absolute `level`; on failure back to
// `priority` and false (last error set).
bool SetThreadPriorityLevel(const platform::ThreadRef& thread, int priority, int level);

// Enables the privilege for the current process: true when the process holds it (there is
// nothing further to switch on); false with ERROR_PRIVILEGE_NOT_HELD, or ERROR_NO_SUCH_PRIVILEGE
// for an unknown name.
bool EnablePrivilege(std::u16string_view privilege);

// Whether the current process holds the privilege (names compare without case). For
// SE_INC_BASE_PRIORITY_NAME: whether the scheduler lets it run a thread under real-time
// scheduling, tried on a short-lived thread of its own.
bool CurrentProcessHasPrivilege(std::u16string_view privilege);
