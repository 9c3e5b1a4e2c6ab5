/*
 * Answers the launcher's questions from one replaceable set of values and keeps a list of engine
 * processes that can be stopped together. A single lock guards both. Queries work on a copy taken
 * under it, while stopping engines holds it throughout. The list borrows its pointers, so a
 * process must be forgotten before it is destroyed.
 */
#include "platform/rtx/properties.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rtx/rtss.h"
#include "platform/sync/affinity.h"

namespace platform::rtx {
namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

RtxPropertyAnswers& Answers() {
    static RtxPropertyAnswers answers;
    return answers;
}

std::vector<Process*>& Engines() {
    static std::vector<Process*> engines;
    return engines;
}

// Copies the whole set, so a query reading several fields cannot mix old and new answers. It takes
// the lock itself and must not be called with it held.
RtxPropertyAnswers Current() {
    std::lock_guard lock(Lock());
    return Answers();
}

constexpr std::chrono::milliseconds kEngineEndWait{5000};

}  // namespace

RtxPropertyAnswers SetRtxPropertyAnswers(const RtxPropertyAnswers& answers) {
    std::lock_guard lock(Lock());
    return std::exchange(Answers(), answers);
}

bool VNRtxProp_IsRunTimePresent() { return Current().runTimePresent; }

ULONGLONG VNRtxProp_GetRunTimeVersion64() {
    const RtxPropertyAnswers answers = Current();
    return answers.runTimePresent ? answers.runTimeVersion : 0;
}

bool VNRtxProp_CheckRTXProperties(bool) { return Current().propertiesSuitable; }

bool VNRtxProp_GetSystemInfo(RtxSystemInfo* info) {
    if (info == nullptr) return false;
    const RtxPropertyAnswers answers = Current();
    if (!answers.systemInfoAvailable) return false;
    info->hyperThreading = answers.hyperThreading;
    info->windowsCores =
        answers.windowsCores != 0 ? answers.windowsCores : platform::UsableProcessorCount();
    return true;
}

bool VNRtxProp_IsRTXDLLRegistered(const std::string& path) { return IsRtDllRegistered(path); }

void RecordEngineProcess(Process* process) {
    if (process == nullptr) return;
    std::lock_guard lock(Lock());
    auto& engines = Engines();
    if (std::find(engines.begin(), engines.end(), process) == engines.end())
        engines.push_back(process);
}

void ForgetEngineProcess(Process* process) {
    std::lock_guard lock(Lock());
    auto& engines = Engines();
    engines.erase(std::remove(engines.begin(), engines.end(), process), engines.end());
}

int VNRtxProp_KillVorakProcess() {
    // Held through the waits, so ForgetEngineProcess blocks until the loop is done and no listed
    // pointer is removed under it. Each wait is limited to 5 seconds, so three engines can take
    // 15.
    std::lock_guard lock(Lock());
    int ended = 0;
    for (Process* engine : Engines()) {
        if (engine->HasEnded()) continue;
        // Only a successful Terminate is counted, but the wait follows either way. Ended engines
        // stay listed until forgotten, and the check above skips them next time.
        if (engine->Terminate(1)) ++ended;
        engine->Wait(kEngineEndWait);
    }
    return ended;
}

}  // namespace platform::rtx
