#pragma once
// The real-time run time's properties as the Tessel launcher asks for them: whether the run
// time is there, its version, whether its settings suit the engine, the processor layout, and
// a way to stop an engine left running.
//
// Here the run time is this machine's own: present, of a version the launcher accepts, with
// suitable settings and no hyper-threading. Tests replace the answers to walk the launcher's
// refusals. Stopping an old engine only ever touches engine processes this process started
// and recorded itself, never a process found by its name.

#include <string>

#include "platform/core/types.h"
#include "platform/ipc/process.h"

namespace platform::rtx {

// The version the stand-in answers: high word 3, low word 0.
inline constexpr ULONGLONG kStandInRunTimeVersion = ULONGLONG{3} << 32;

struct RtxSystemInfo {
    bool hyperThreading = false;
    ULONG windowsCores = 0;
};

struct RtxPropertyAnswers {
    bool runTimePresent = true;
    ULONGLONG runTimeVersion = kStandInRunTimeVersion;
    bool propertiesSuitable = true;
    bool systemInfoAvailable = true;
    bool hyperThreading = false;
    // 0: the processors of the process's affinity (platform::UsableProcessorCount).
    ULONG windowsCores = 0;
};

// Replaces the answers; returns the ones replaced.
RtxPropertyAnswers SetRtxPropertyAnswers(const RtxPropertyAnswers& answers);

bool VNRtxProp_IsRunTimePresent();
// 0 when no run time is there.
ULONGLONG VNRtxProp_GetRunTimeVersion64();
// `repair`: the real run time would put its settings right; here the answer stands.
bool VNRtxProp_CheckRTXProperties(bool repair);
bool VNRtxProp_GetSystemInfo(RtxSystemInfo* info);
// Whether the real-time library at `path` is registered (absolute paths only).
bool VNRtxProp_IsRTXDLLRegistered(const std::string& path);

// The engine processes this process started; recorded until they are forgotten again (before
// the Process object goes away).
void RecordEngineProcess(Process* process);
void ForgetEngineProcess(Process* process);
// Ends every recorded engine process still running and waits for each (bounded); the number
// ended.
int VNRtxProp_KillVorakProcess();

}  // namespace platform::rtx
