#pragma once
// The kernel control of a back-end: the object through which a factory drives its engine (the
// DSP card's mailbox, the Tessel engine's command channel, the native host engine). Declared
// here so that factories and handlers can hold and call one; the controls themselves come with
// the back-ends. Operations answer a small status word: 0 success, 1 not done by this control,
// other values failures.

#include "platform/core/types.h"
#include "platform/sync/event.h"
#include "tarn/com/typelib/tarnlib_types.h"

namespace tarn::kernel {

// One entry of a channel table: the channel's index first, then its format value.
struct ChannelTableEntry {
    LONG index;
    LONG format;
    LONG reserved[2];
};
static_assert(sizeof(ChannelTableEntry) == 16);

// Receives each resource a control enumerates; 0 goes on, anything else stops.
using ResourceAppendCallback = LONG (*)(void* context, const void* resource);

class CHostBaseControl {
public:
    virtual ~CHostBaseControl() = default;

    virtual LONG SetFrameSize(ULONG frameSize, LONG rate) = 0;
    virtual LONG Attach(ResourceAppendCallback callback, void* context, ULONG inputs,
                        ULONG outputs, ULONG a, ULONG b, ULONG c, ULONG d, LONG studioType) = 0;
    virtual LONG SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode, ULONG valueA,
                                 ULONG valueB) = 0;
    virtual LONG SyncSamplingRate(ULONG rateHz) = 0;
    virtual LONG CommitSamplingRate(ULONG rateHz) = 0;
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
    virtual LONG GetTimeCodeEvent(platform::Event** event) = 0;
    virtual LONG StartTimeCode() = 0;
    virtual LONG StopTimeCode() = 0;
    virtual LONG QueryReserved() = 0;
    virtual LONG SetFrameRate(tagTarnFrameRate rate) = 0;
    virtual LONG SetVideoFormat(tagTarnVideoFormat format) = 0;
    virtual LONG SetReferenceSource(tagTarnReferenceSource source) = 0;
    virtual LONG IsVitcInputSupported(LONG* supported) = 0;
    virtual LONG IsVitcOutputSupported(LONG* supported) = 0;
    virtual LONG IsBurnInSupported(LONG* supported) = 0;
    virtual LONG SetTimeCodeByteA(LONG value) = 0;
    virtual LONG GetTimeCodeByteA(LONG* value) = 0;
    virtual LONG SetTimeCodeByteB(LONG value) = 0;
    virtual LONG GetTimeCodeByteB(LONG* value) = 0;
    virtual LONG SetTimeCodeByteC(LONG value) = 0;
    virtual LONG GetTimeCodeByteC(LONG* value) = 0;
    virtual LONG SetTimeCodeValueD(LONG value) = 0;
    virtual LONG GetTimeCodeValueD(LONG* value) = 0;
    virtual LONG GetTimeCodeValueE(LONG* value) = 0;
    virtual LONG SetVideoConfiguration(ULONG flags, ULONG value) = 0;
    virtual LONG SetBurnIn(ULONG position, ULONG flags, ULONG third) = 0;
    virtual LONG SetLtcOutputLevel(ULONG level) = 0;
    virtual LONG SetVitcOutputLines(ULONG first, ULONG second) = 0;
    virtual LONG SetVitcInputLines(ULONG first, ULONG second) = 0;
    virtual LONG IsInputSignalPresent(tagTarnInputSignal mask, ULONG* present) = 0;
    virtual LONG SetSyncSource(tagTarnSyncSource source) = 0;
    virtual LONG GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) = 0;
    virtual LONG IsAudioInterfacePresent(tagTarnAudioInterface audioInterface,
                                         LONG* present) = 0;
    virtual LONG GetMonitoringRange(ULONG* first, ULONG* last) = 0;
    virtual LONG GetInputRange(tagTarnDCInputSelection selection, ULONG* first, ULONG* last) = 0;
    virtual LONG GetInputChannelTable(tagTarnDCInputSelection selection, ULONG* count,
                                      const ChannelTableEntry** table) = 0;
    virtual LONG GetOutputRange(tagTarnDCOutputSelection selection, ULONG* first,
                                ULONG* last) = 0;
    virtual LONG GetOutputChannelTable(tagTarnDCOutputSelection selection, ULONG* count,
                                       const ChannelTableEntry** table) = 0;
    virtual LONG SetInputSelection(tagTarnDCInputSelection selection) = 0;
    virtual LONG IsInputSupported(tagTarnDCInputSelection selection, LONG* supported) = 0;
    virtual LONG SetOutputSelection(tagTarnDCOutputSelection selection) = 0;
    virtual LONG IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported) = 0;
    virtual LONG EnableMasterSync(LONG enable) = 0;
    virtual LONG GetInputAuxTable(ULONG* count, const ChannelTableEntry** table) = 0;
    virtual LONG GetOutputAuxTable(ULONG* count, const ChannelTableEntry** table) = 0;
    virtual LONG GetAuxValue(LONG* value) = 0;
    virtual LONG SetMultiBoardRole(LONG role) = 0;
    virtual LONG ReservedA(ULONG value) = 0;
    virtual LONG ReservedB(ULONG a, ULONG b) = 0;
    virtual LONG SetRoutingParameter(ULONG value) = 0;
    virtual LONG SetAudioMode(tagTarnAudioMode mode, tagTarnAudioDataFormat input,
                              tagTarnAudioDataFormat output) = 0;
    virtual LONG SetTdmSlotModeA(ULONG slot, ULONG mode) = 0;
    virtual LONG SetTdmSlotModeB(ULONG slot, ULONG mode) = 0;
    virtual LONG SetDsdMode(LONG option) = 0;
    virtual LONG ConfigureControl(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f, ULONG g,
                                  ULONG h, ULONG i, ULONG j, ULONG k, ULONG l) = 0;
    virtual LONG ConfigureControl2(ULONG a, ULONG b, ULONG c) = 0;

    // What the control stores.
    virtual tagTarnFrameRate FrameRate() const = 0;
    virtual tagTarnVideoFormat VideoFormat() const = 0;
    virtual tagTarnReferenceSource ReferenceSource() const = 0;
    virtual ULONG FrameSize() const = 0;
    // The frame size at the current rate family (frame size x rate factor).
    virtual ULONG ScaledFrameSize() const = 0;
};

}  // namespace tarn::kernel
