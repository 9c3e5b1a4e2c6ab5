#pragma once
// A kernel control that answers every operation with one status word (1: not done, by
// default) and stores nothing; the few operations a test needs are overridden.

#include "tarn/kernel/host_base_control.h"

namespace tarn::kernel::testing {

// Each declaration carries `override`, so a changed signature in the base class stops the build
// here instead of leaving a function that callers through the base would no longer reach.
class TestControl : public CHostBaseControl {
public:
    // Read anew at each call, so a test can change it midway: the calls before see the old value
    // and those after see the new one. It covers setters and queries alike, so setting it to 0
    // makes every LONG operation report that value at once.
    LONG status = 1;
    // Source of both FrameSize and ScaledFrameSize. It changes by assignment only.
    ULONG frameSize = 64;

    // Defined apart (test_control.cpp), so that the tests that include this compile them once.
    LONG SetFrameSize(ULONG, LONG) override;
    // The context pointer and the callback are not kept, so they need not outlive the call.
    LONG Attach(HostAttachCallback, void*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, LONG) override;
    LONG SetSamplingRate(ULONG, tagTarnAudioMode, ULONG, ULONG) override;
    LONG SyncSamplingRate(ULONG) override;
    LONG CommitSamplingRate(ULONG) override;
    LONG GetEntryPoint(ULONG, ULONG*) override;
    LONG AddModule(ULONG, ULONG) override;
    LONG RemoveModule(ULONG) override;
    LONG ReplaceModule(ULONG, ULONG) override;
    LONG ConnectPatch(ULONG, ULONG, LONG, ULONG) override;
    LONG DisconnectPatch(ULONG, ULONG, LONG) override;
    LONG ReconnectPatch(ULONG, ULONG, LONG, ULONG) override;
    LONG GetLoad(ULONG, FLOAT*, FLOAT*) override;
    LONG GetCoreCount(ULONG*) override;
    LONG GetTimeCodeEvent(platform::Event**) override;
    LONG StartTimeCode() override;
    LONG StopTimeCode() override;
    LONG QueryReserved() override;
    LONG SetFrameRate(tagTarnFrameRate) override;
    LONG SetVideoFormat(tagTarnVideoFormat) override;
    LONG SetReferenceSource(tagTarnReferenceSource) override;
    LONG IsVitcInputSupported(LONG*) override;
    LONG IsVitcOutputSupported(LONG*) override;
    LONG IsBurnInSupported(LONG*) override;
    LONG SetTimeCodeByteA(LONG) override;
    LONG GetTimeCodeByteA(LONG*) override;
    LONG SetTimeCodeByteB(LONG) override;
    LONG GetTimeCodeByteB(LONG*) override;
    LONG SetTimeCodeByteC(LONG) override;
    LONG GetTimeCodeByteC(LONG*) override;
    LONG SetTimeCodeValueD(LONG) override;
    LONG GetTimeCodeValueD(LONG*) override;
    LONG GetTimeCodeValueE(LONG*) override;
    LONG SetVideoConfiguration(ULONG, ULONG) override;
    LONG SetBurnIn(ULONG, ULONG, ULONG) override;
    LONG SetLtcOutputLevel(ULONG) override;
    LONG SetVitcOutputLines(ULONG, ULONG) override;
    LONG SetVitcInputLines(ULONG, ULONG) override;
    LONG IsInputSignalPresent(tagTarnInputSignal, ULONG*) override;
    LONG SetSyncSource(tagTarnSyncSource) override;
    LONG GetSyncStatus(tagTarnInputSignal*, LONG*) override;
    LONG IsAudioInterfacePresent(tagTarnAudioInterface, LONG*) override;
    LONG GetMonitoringRange(ULONG*, ULONG*) override;
    LONG GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) override;
    LONG GetInputChannelTable(tagTarnDCInputSelection, ULONG*, const ChannelTableEntry**) override;
    LONG GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) override;
    LONG GetOutputChannelTable(tagTarnDCOutputSelection, ULONG*, const ChannelTableEntry**) override;
    LONG SetInputSelection(tagTarnDCInputSelection) override;
    LONG IsInputSupported(tagTarnDCInputSelection, LONG*) override;
    LONG SetOutputSelection(tagTarnDCOutputSelection) override;
    LONG IsOutputSupported(tagTarnDCOutputSelection, LONG*) override;
    LONG EnableMasterSync(LONG) override;
    LONG GetInputAuxTable(ULONG*, const ChannelTableEntry**) override;
    LONG GetOutputAuxTable(ULONG*, const ChannelTableEntry**) override;
    LONG GetAuxValue(LONG*) override;
    LONG SetMultiBoardRole(LONG) override;
    LONG ReservedA(ULONG) override;
    LONG ReservedB(ULONG, ULONG) override;
    LONG SetRoutingParameter(ULONG) override;
    LONG SetAudioMode(tagTarnAudioMode, tagTarnAudioDataFormat, tagTarnAudioDataFormat) override;
    LONG SetTdmSlotModeA(ULONG, ULONG) override;
    LONG SetTdmSlotModeB(ULONG, ULONG) override;
    LONG SetDsdMode(LONG) override;
    LONG ConfigureControl(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, const BYTE*, ULONG, const BYTE*, ULONG) override;
    LONG ConfigureControl2(ULONG, ULONG, ULONG) override;
    // This getter and the four after it return a value rather than a status, so they have no way
    // to report failure; `status` plays no part in them.
    tagTarnFrameRate FrameRate() const override;
    tagTarnVideoFormat VideoFormat() const override;
    tagTarnReferenceSource ReferenceSource() const override;
    ULONG FrameSize() const override;
    ULONG ScaledFrameSize() const override;
};

}  // namespace tarn::kernel::testing
