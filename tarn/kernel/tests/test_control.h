#pragma once
// A kernel control that answers every operation with one status word (1: not done, by
// default) and stores nothing; the few operations a test needs are overridden.

#include "tarn/kernel/host_base_control.h"

namespace tarn::kernel::testing {

class TestControl : public CHostBaseControl {
public:
    LONG status = 1;
    ULONG frameSize = 64;

    LONG SetFrameSize(ULONG, LONG) override { return status; }
    LONG Attach(HostAttachCallback, void*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, LONG) override { return status; }
    LONG SetSamplingRate(ULONG, tagTarnAudioMode, ULONG, ULONG) override { return status; }
    LONG SyncSamplingRate(ULONG) override { return status; }
    LONG CommitSamplingRate(ULONG) override { return status; }
    LONG GetEntryPoint(ULONG, ULONG*) override { return status; }
    LONG AddModule(ULONG, ULONG) override { return status; }
    LONG RemoveModule(ULONG) override { return status; }
    LONG ReplaceModule(ULONG, ULONG) override { return status; }
    LONG ConnectPatch(ULONG, ULONG, LONG, ULONG) override { return status; }
    LONG DisconnectPatch(ULONG, ULONG, LONG) override { return status; }
    LONG ReconnectPatch(ULONG, ULONG, LONG, ULONG) override { return status; }
    LONG GetLoad(ULONG, FLOAT*, FLOAT*) override { return status; }
    LONG GetCoreCount(ULONG*) override { return status; }
    LONG GetTimeCodeEvent(platform::Event**) override { return status; }
    LONG StartTimeCode() override { return status; }
    LONG StopTimeCode() override { return status; }
    LONG QueryReserved() override { return status; }
    LONG SetFrameRate(tagTarnFrameRate) override { return status; }
    LONG SetVideoFormat(tagTarnVideoFormat) override { return status; }
    LONG SetReferenceSource(tagTarnReferenceSource) override { return status; }
    LONG IsVitcInputSupported(LONG*) override { return status; }
    LONG IsVitcOutputSupported(LONG*) override { return status; }
    LONG IsBurnInSupported(LONG*) override { return status; }
    LONG SetTimeCodeByteA(LONG) override { return status; }
    LONG GetTimeCodeByteA(LONG*) override { return status; }
    LONG SetTimeCodeByteB(LONG) override { return status; }
    LONG GetTimeCodeByteB(LONG*) override { return status; }
    LONG SetTimeCodeByteC(LONG) override { return status; }
    LONG GetTimeCodeByteC(LONG*) override { return status; }
    LONG SetTimeCodeValueD(LONG) override { return status; }
    LONG GetTimeCodeValueD(LONG*) override { return status; }
    LONG GetTimeCodeValueE(LONG*) override { return status; }
    LONG SetVideoConfiguration(ULONG, ULONG) override { return status; }
    LONG SetBurnIn(ULONG, ULONG, ULONG) override { return status; }
    LONG SetLtcOutputLevel(ULONG) override { return status; }
    LONG SetVitcOutputLines(ULONG, ULONG) override { return status; }
    LONG SetVitcInputLines(ULONG, ULONG) override { return status; }
    LONG IsInputSignalPresent(tagTarnInputSignal, ULONG*) override { return status; }
    LONG SetSyncSource(tagTarnSyncSource) override { return status; }
    LONG GetSyncStatus(tagTarnInputSignal*, LONG*) override { return status; }
    LONG IsAudioInterfacePresent(tagTarnAudioInterface, LONG*) override { return status; }
    LONG GetMonitoringRange(ULONG*, ULONG*) override { return status; }
    LONG GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) override { return status; }
    LONG GetInputChannelTable(tagTarnDCInputSelection, ULONG*, const ChannelTableEntry**) override { return status; }
    LONG GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) override { return status; }
    LONG GetOutputChannelTable(tagTarnDCOutputSelection, ULONG*, const ChannelTableEntry**) override { return status; }
    LONG SetInputSelection(tagTarnDCInputSelection) override { return status; }
    LONG IsInputSupported(tagTarnDCInputSelection, LONG*) override { return status; }
    LONG SetOutputSelection(tagTarnDCOutputSelection) override { return status; }
    LONG IsOutputSupported(tagTarnDCOutputSelection, LONG*) override { return status; }
    LONG EnableMasterSync(LONG) override { return status; }
    LONG GetInputAuxTable(ULONG*, const ChannelTableEntry**) override { return status; }
    LONG GetOutputAuxTable(ULONG*, const ChannelTableEntry**) override { return status; }
    LONG GetAuxValue(LONG*) override { return status; }
    LONG SetMultiBoardRole(LONG) override { return status; }
    LONG ReservedA(ULONG) override { return status; }
    LONG ReservedB(ULONG, ULONG) override { return status; }
    LONG SetRoutingParameter(ULONG) override { return status; }
    LONG SetAudioMode(tagTarnAudioMode, tagTarnAudioDataFormat, tagTarnAudioDataFormat) override { return status; }
    LONG SetTdmSlotModeA(ULONG, ULONG) override { return status; }
    LONG SetTdmSlotModeB(ULONG, ULONG) override { return status; }
    LONG SetDsdMode(LONG) override { return status; }
    LONG ConfigureControl(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return status; }
    LONG ConfigureControl2(ULONG, ULONG, ULONG) override { return status; }
    tagTarnFrameRate FrameRate() const override { return {}; }
    tagTarnVideoFormat VideoFormat() const override { return {}; }
    tagTarnReferenceSource ReferenceSource() const override { return {}; }
    ULONG FrameSize() const override { return frameSize; }
    ULONG ScaledFrameSize() const override { return frameSize; }
};

}  // namespace tarn::kernel::testing
