#pragma once
// What a studio uses of its manager: the manager's queries, its studio map, the per-studio
// dispatch with the studio's handle, and the shared memory manager. The manager implements it;
// tests put a recording fake in its place.

#include "platform/com/unknown.h"
#include "tarn/com/typelib/tarnlib_manager.h"
#include "tarn/com/typelib/tarnlib_studio.h"

namespace tarn::studio {

class CStudio;

// The final-check metering module's configuration, given to every Pellix logger.
struct PellixLoggingConfiguration {
    ULONG stereoLayout = 0;
    ULONG stereoChannels = 0;
    ULONG surroundLayout = 0;
    ULONG surroundChannels = 0;
    ULONG samplingRate = 0;
    ULONG reserved = 0;
};

class IStudioManager {
public:
    // The manager's own unknown: the studio holds a reference on it from attach to teardown.
    virtual IUnknown* ManagerUnknown() = 0;

    virtual HRESULT GetSamplingRate(tagTarnSamplingRate* rate) = 0;
    // Samples per channel the platform's buffer budget allows for `channels` at `rate`.
    virtual HRESULT GetBufferCapacity(ULONG channels, tagTarnSamplingRate rate, ULONG* samples) = 0;
    virtual bool IsDspCardPlatform() = 0;
    virtual bool GetDspCardDelayFlag() = 0;

    // The manager's studio map, under its lock.
    virtual HRESULT InsertStudio(ULONG_PTR handle, CStudio* studio) = 0;
    virtual HRESULT RemoveStudio(ULONG_PTR handle) = 0;
    // The studio's kernel record and kernels go (the studio's final release).
    virtual HRESULT DeleteStudio(ULONG_PTR handle) = 0;

    virtual bool IsPlaybackStreamAvailable(ULONG_PTR handle, ULONG stream) = 0;
    virtual bool IsRecordStreamAvailable(ULONG_PTR handle, ULONG stream) = 0;
    // Non-zero: the kernel refused.
    virtual HRESULT AddEffectToStudio(ULONG_PTR handle, ITarnEffect* effect) = 0;
    virtual HRESULT RemoveEffectFromStudio(ULONG_PTR handle, ITarnEffect* effect) = 0;

    // The final-check metering module of the studio.
    virtual HRESULT GetPellixLoggingConfiguration(ULONG_PTR handle,
                                                  PellixLoggingConfiguration* configuration) = 0;
    virtual HRESULT EnablePellixLogging(ULONG_PTR handle, bool enable) = 0;

    // The manager's shared memory manager; E_FAIL when it holds none.
    virtual HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                                      ITarnAudioData2** out) = 0;
    virtual HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) = 0;
    virtual HRESULT FreeAudioDataPool() = 0;
    virtual HRESULT FreeGainSegmentsPool() = 0;

protected:
    ~IStudioManager() = default;
};

}  // namespace tarn::studio
