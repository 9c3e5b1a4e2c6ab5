/*
 * Answers the kernel control's operations from two public fields, so a test steers it by assigning
 * to them. Each operation that returns LONG ignores its arguments and hands back `status` as it
 * stands at the moment of the call; the two frame-size getters read `frameSize` instead, and the
 * three clock and video getters give a fixed zero value. No call changes either field, so the
 * operations need no order among themselves and one call leaves no trace for the next.
 */
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel::testing {

// Does not reach `frameSize`: after SetFrameSize(128, 0), FrameSize() still gives 64, even when
// `status` says the call succeeded. A test that wants another size assigns the field.
LONG TestControl::SetFrameSize(ULONG, LONG) { return status; }
// The callback is never called, so a caller sees no resources announced whatever `status` is.
LONG TestControl::Attach(HostAttachCallback, void*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, LONG) { return status; }
LONG TestControl::SetSamplingRate(ULONG, tagTarnAudioMode, ULONG, ULONG) { return status; }
LONG TestControl::SyncSamplingRate(ULONG) { return status; }
LONG TestControl::CommitSamplingRate(ULONG) { return status; }
// As with the other operations that take an output pointer, nothing is written through it. The
// caller's variable keeps its earlier value, so code that reads it after a zero status must have
// initialised it; a null pointer does no harm here.
LONG TestControl::GetEntryPoint(ULONG, ULONG*) { return status; }
LONG TestControl::AddModule(ULONG, ULONG) { return status; }
LONG TestControl::RemoveModule(ULONG) { return status; }
LONG TestControl::ReplaceModule(ULONG, ULONG) { return status; }
LONG TestControl::ConnectPatch(ULONG, ULONG, LONG, ULONG) { return status; }
LONG TestControl::DisconnectPatch(ULONG, ULONG, LONG) { return status; }
LONG TestControl::ReconnectPatch(ULONG, ULONG, LONG, ULONG) { return status; }
LONG TestControl::GetLoad(ULONG, FLOAT*, FLOAT*) { return status; }
LONG TestControl::GetCoreCount(ULONG*) { return status; }
// With `status` set to 0 the caller is told it has an event while its pointer is unchanged. A test
// whose code goes on to use the event has to override this.
LONG TestControl::GetTimeCodeEvent(platform::Event**) { return status; }
LONG TestControl::StartTimeCode() { return status; }
LONG TestControl::StopTimeCode() { return status; }
LONG TestControl::QueryReserved() { return status; }
LONG TestControl::SetFrameRate(tagTarnFrameRate) { return status; }
LONG TestControl::SetVideoFormat(tagTarnVideoFormat) { return status; }
LONG TestControl::SetReferenceSource(tagTarnReferenceSource) { return status; }
LONG TestControl::IsVitcInputSupported(LONG*) { return status; }
LONG TestControl::IsVitcOutputSupported(LONG*) { return status; }
LONG TestControl::IsBurnInSupported(LONG*) { return status; }
LONG TestControl::SetTimeCodeByteA(LONG) { return status; }
LONG TestControl::GetTimeCodeByteA(LONG*) { return status; }
LONG TestControl::SetTimeCodeByteB(LONG) { return status; }
LONG TestControl::GetTimeCodeByteB(LONG*) { return status; }
LONG TestControl::SetTimeCodeByteC(LONG) { return status; }
LONG TestControl::GetTimeCodeByteC(LONG*) { return status; }
LONG TestControl::SetTimeCodeValueD(LONG) { return status; }
LONG TestControl::GetTimeCodeValueD(LONG*) { return status; }
LONG TestControl::GetTimeCodeValueE(LONG*) { return status; }
LONG TestControl::SetVideoConfiguration(ULONG, ULONG) { return status; }
LONG TestControl::SetBurnIn(ULONG, ULONG, ULONG) { return status; }
LONG TestControl::SetLtcOutputLevel(ULONG) { return status; }
LONG TestControl::SetVitcOutputLines(ULONG, ULONG) { return status; }
LONG TestControl::SetVitcInputLines(ULONG, ULONG) { return status; }
LONG TestControl::IsInputSignalPresent(tagTarnInputSignal, ULONG*) { return status; }
LONG TestControl::SetSyncSource(tagTarnSyncSource) { return status; }
LONG TestControl::GetSyncStatus(tagTarnInputSignal*, LONG*) { return status; }
LONG TestControl::IsAudioInterfacePresent(tagTarnAudioInterface, LONG*) { return status; }
LONG TestControl::GetMonitoringRange(ULONG*, ULONG*) { return status; }
LONG TestControl::GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) { return status; }
// Neither the count nor the table pointer is set, so a loop over the result runs on whatever the
// caller put there beforehand.
LONG TestControl::GetInputChannelTable(tagTarnDCInputSelection, ULONG*, const ChannelTableEntry**) { return status; }
LONG TestControl::GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) { return status; }
LONG TestControl::GetOutputChannelTable(tagTarnDCOutputSelection, ULONG*, const ChannelTableEntry**) { return status; }
LONG TestControl::SetInputSelection(tagTarnDCInputSelection) { return status; }
LONG TestControl::IsInputSupported(tagTarnDCInputSelection, LONG*) { return status; }
LONG TestControl::SetOutputSelection(tagTarnDCOutputSelection) { return status; }
LONG TestControl::IsOutputSupported(tagTarnDCOutputSelection, LONG*) { return status; }
LONG TestControl::EnableMasterSync(LONG) { return status; }
LONG TestControl::GetInputAuxTable(ULONG*, const ChannelTableEntry**) { return status; }
LONG TestControl::GetOutputAuxTable(ULONG*, const ChannelTableEntry**) { return status; }
LONG TestControl::GetAuxValue(LONG*) { return status; }
LONG TestControl::SetMultiBoardRole(LONG) { return status; }
LONG TestControl::ReservedA(ULONG) { return status; }
LONG TestControl::ReservedB(ULONG, ULONG) { return status; }
LONG TestControl::SetRoutingParameter(ULONG) { return status; }
LONG TestControl::SetAudioMode(tagTarnAudioMode, tagTarnAudioDataFormat, tagTarnAudioDataFormat) { return status; }
LONG TestControl::SetTdmSlotModeA(ULONG, ULONG) { return status; }
LONG TestControl::SetTdmSlotModeB(ULONG, ULONG) { return status; }
LONG TestControl::SetDsdMode(LONG) { return status; }
LONG TestControl::ConfigureControl(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, const BYTE*, ULONG, const BYTE*, ULONG) { return status; }
LONG TestControl::ConfigureControl2(ULONG, ULONG, ULONG) { return status; }
// `{}` value-initialises the enumeration to zero, whether or not an enumerator has that value. The
// result does not depend on `status`, and an earlier SetFrameRate does not show up in it.
tagTarnFrameRate TestControl::FrameRate() const { return {}; }
tagTarnVideoFormat TestControl::VideoFormat() const { return {}; }
tagTarnReferenceSource TestControl::ReferenceSource() const { return {}; }
ULONG TestControl::FrameSize() const { return frameSize; }
// No scaling takes place: both getters give 64 by default. Code that must tell the two sizes apart
// needs an override of one of them.
ULONG TestControl::ScaledFrameSize() const { return frameSize; }

}  // namespace tarn::kernel::testing
