#pragma once
// The kernel control of a back-end: the object through which a factory drives its engine (the
// DSP card's mailbox, the Tessel engine's command channel, the native host engine). The base
// answers what a back-end does not do (status 1) and keeps the settings every back-end answers
// from the host side: the frame size and its rate-scaled form, the rate, and the last frame
// rate, video format and reference source. Operations answer a small status word: 0 success,
// 1 not done by this control, other values failures.

#include <cstdint>

#include "kivo/tmcontrol/host_control_types.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/sync/event.h"

namespace kivo {

// One entry of a channel table: the channel's index first, then its format value.
struct ChannelTableEntry {
    LONG index;
    LONG format;
    LONG reserved[2];
};
static_assert(sizeof(ChannelTableEntry) == 16);

// Receives each resource an attach enumerates: (context, resource kind, direction, number,
// engine address of the resource's record, writer word, highest rate at which it exists).
// Addresses are 32-bit engine addresses. 0 goes on, anything else stops the attach.
using HostAttachCallback = LONG (*)(void* context, ULONG kind, ULONG direction, ULONG number,
                                    ULONG item, ULONG writer, LONG rate);

// The frame size at `rateHz`: doubled for the 2FS family, times 4 for 4FS, times 8 for 8FS.
std::uint32_t ScaleFrameSize(std::uint32_t frameSize, std::uint32_t rateHz);
// The shift of the rate family of `rateHz` (vncommon::RateShiftOfHz): 0 at 1FS and for a rate
// of no family, 1, 2 or 3 above.
std::uint32_t RateFamilyShift(std::uint32_t rateHz);

class CHostBaseControl {
public:
    static constexpr LONG kNotDone = 1;
    static constexpr ULONG kDefaultRate = 48000;

    explicit CHostBaseControl(ULONG frameSize = 0)
        : frameSize_(frameSize), scaledFrameSize_(frameSize) {}
    virtual ~CHostBaseControl() = default;
    CHostBaseControl(const CHostBaseControl&) = delete;
    CHostBaseControl& operator=(const CHostBaseControl&) = delete;

    // Stores `frameSize` and its form at `rateHz` (-1: the stored rate).
    virtual LONG SetFrameSize(ULONG frameSize, LONG rateHz);
    virtual LONG Attach(HostAttachCallback callback, void* context, ULONG inputLimit,
                        ULONG outputLimit, ULONG withLiveIo, ULONG withExtraIo,
                        ULONG withInserts, ULONG withBus, LONG processingMode) = 0;
    // `rateHz` in Hz. Stores it and rescales the frame size.
    virtual LONG SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG valueA,
                                 ULONG valueB);
    virtual LONG SyncSamplingRate(ULONG rateHz);
    virtual LONG CommitSamplingRate(ULONG rateHz);
    virtual LONG GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) = 0;
    virtual LONG AddModule(ULONG descriptor, ULONG position) = 0;
    virtual LONG RemoveModule(ULONG descriptor) = 0;
    virtual LONG ReplaceModule(ULONG descriptor, ULONG position) = 0;
    virtual LONG ConnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) = 0;
    virtual LONG DisconnectPatch(ULONG kernel, ULONG effect, LONG preMix) = 0;
    virtual LONG ReconnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) = 0;
    virtual LONG GetLoad(ULONG processor, FLOAT* load, FLOAT* load2) = 0;
    virtual LONG GetCoreCount(ULONG* count) = 0;
    // A null event and status 1 when the back-end has none of its own.
    virtual LONG GetTimeCodeEvent(platform::Event** event);
    virtual LONG StartTimeCode();
    virtual LONG StopTimeCode();
    virtual LONG QueryReserved();
    virtual LONG SetFrameRate(tagTarnFrameRate rate);
    // The base does neither: status 1 and the stored value stays, so a later read never
    // reports a setting that was refused.
    virtual LONG SetVideoFormat(tagTarnVideoFormat format);
    virtual LONG SetReferenceSource(tagTarnReferenceSource source);
    virtual LONG IsVitcInputSupported(LONG* supported);
    virtual LONG IsVitcOutputSupported(LONG* supported);
    virtual LONG IsBurnInSupported(LONG* supported);
    virtual LONG SetTimeCodeByteA(LONG value);
    virtual LONG GetTimeCodeByteA(LONG* value);
    virtual LONG SetTimeCodeByteB(LONG value);
    virtual LONG GetTimeCodeByteB(LONG* value);
    virtual LONG SetTimeCodeByteC(LONG value);
    virtual LONG GetTimeCodeByteC(LONG* value);
    virtual LONG SetTimeCodeValueD(LONG value);
    virtual LONG GetTimeCodeValueD(LONG* value);
    virtual LONG GetTimeCodeValueE(LONG* value);
    virtual LONG SetVideoConfiguration(ULONG flags, ULONG value);
    virtual LONG SetBurnIn(ULONG position, ULONG flags, ULONG third);
    virtual LONG SetLtcOutputLevel(ULONG level);
    virtual LONG SetVitcOutputLines(ULONG first, ULONG second);
    virtual LONG SetVitcInputLines(ULONG first, ULONG second);
    virtual LONG IsInputSignalPresent(tagTarnInputSignal mask, ULONG* present);
    virtual LONG SetSyncSource(tagTarnSyncSource source);
    virtual LONG GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked);
    virtual LONG IsAudioInterfacePresent(tagTarnAudioInterface audioInterface, LONG* present);
    virtual LONG GetMonitoringRange(ULONG* first, ULONG* last);
    virtual LONG GetInputRange(tagTarnDCInputSelection selection, ULONG* first, ULONG* last);
    virtual LONG GetInputChannelTable(tagTarnDCInputSelection selection, ULONG* count,
                                      const ChannelTableEntry** table);
    virtual LONG GetOutputRange(tagTarnDCOutputSelection selection, ULONG* first, ULONG* last);
    virtual LONG GetOutputChannelTable(tagTarnDCOutputSelection selection, ULONG* count,
                                       const ChannelTableEntry** table);
    virtual LONG SetInputSelection(tagTarnDCInputSelection selection);
    virtual LONG IsInputSupported(tagTarnDCInputSelection selection, LONG* supported);
    virtual LONG SetOutputSelection(tagTarnDCOutputSelection selection);
    virtual LONG IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported);
    virtual LONG EnableMasterSync(LONG enable);
    virtual LONG GetInputAuxTable(ULONG* count, const ChannelTableEntry** table);
    virtual LONG GetOutputAuxTable(ULONG* count, const ChannelTableEntry** table);
    virtual LONG GetAuxValue(LONG* value);
    virtual LONG SetMultiBoardRole(LONG role);
    virtual LONG ReservedA(ULONG value);
    virtual LONG ReservedB(ULONG a, ULONG b);
    virtual LONG SetRoutingParameter(ULONG value);
    virtual LONG SetAudioMode(tagTarnAudioMode mode, tagTarnAudioDataFormat input,
                              tagTarnAudioDataFormat output);
    virtual LONG SetTdmSlotModeA(ULONG slot, ULONG mode);
    virtual LONG SetTdmSlotModeB(ULONG slot, ULONG mode);
    virtual LONG SetDsdMode(LONG option);
    // A timecode interrupt: eight words, the LTC 8-byte area, a word, the VITC 8-byte area and
    // the count (the areas by address: they stay in the process).
    virtual LONG ConfigureControl(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f, ULONG g,
                                  ULONG h, const BYTE* i, ULONG j, const BYTE* k, ULONG l);
    virtual LONG ConfigureControl2(ULONG a, ULONG b, ULONG c);

    // What the control stores.
    virtual tagTarnFrameRate FrameRate() const { return frameRate_; }
    virtual tagTarnVideoFormat VideoFormat() const { return videoFormat_; }
    virtual tagTarnReferenceSource ReferenceSource() const { return referenceSource_; }
    virtual ULONG FrameSize() const { return frameSize_; }
    // The frame size at the current rate family.
    virtual ULONG ScaledFrameSize() const { return scaledFrameSize_; }
    ULONG SamplingRate() const { return samplingRate_; }
    // A live module whose device fixes the block turns scaling off and marks the block fixed.
    bool ScaleFlag() const { return scaling_; }
    void SetScaleFlag(bool on) { scaling_ = on; }
    bool FixedBlock() const { return fixedBlock_; }
    void SetFixedBlock(bool on) { fixedBlock_ = on; }
    // The position a studio's state was added at; 160 when it is not in the engine's list or
    // the control keeps no list.
    virtual LONG GetModulePosition(ULONG descriptor, ULONG* position);

protected:
    // Derived controls store what their back-end accepted.
    void StoreVideoFormat(tagTarnVideoFormat format) { videoFormat_ = format; }
    void StoreReferenceSource(tagTarnReferenceSource source) { referenceSource_ = source; }

private:
    bool scaling_ = true;
    bool fixedBlock_ = false;
    ULONG samplingRate_ = kDefaultRate;
    ULONG frameSize_;
    ULONG scaledFrameSize_;
    tagTarnFrameRate frameRate_ = TarnFR_PAL;
    tagTarnVideoFormat videoFormat_ = TarnVF_PAL;
    tagTarnReferenceSource referenceSource_ = TarnRS_INTERNAL;
};

}  // namespace kivo
