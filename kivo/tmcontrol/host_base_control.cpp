/*
 * Gives the default answers of a back-end control, so that a derived control overrides only what
 * its engine can do. Two paths carry state: a rate change stores the rate and then goes through
 * the virtual SetFrameSize, which keeps the plain frame size next to its rate-scaled form. Apart
 * from the frame rate, which is stored as given, the remaining operations hold nothing and return
 * a constant status. Callers must read that status before any output, because most refusals leave
 * the output arguments unwritten.
 */
#include "kivo/tmcontrol/host_base_control.h"

#include "kivo/tmcontrol/host_codes.h"
#include "vncommon/time/audio_format.h"

namespace kivo {

// A rate of no family falls back to shift 0, so an odd rate leaves the frame size as it is instead
// of failing.
std::uint32_t RateFamilyShift(std::uint32_t rateHz) {
    return vncommon::RateShiftOfHz(rateHz).value_or(0);
}

// A left shift by the family doubles the size once per step: 256 samples at 96000 Hz, shift 1,
// give 512, and at 192000 Hz, shift 2, give 1024.
std::uint32_t ScaleFrameSize(std::uint32_t frameSize, std::uint32_t rateHz) {
    return frameSize << RateFamilyShift(rateHz);
}

// A rate passed here serves this one calculation and is not stored; only SetSamplingRate changes
// the stored rate.
LONG CHostBaseControl::SetFrameSize(ULONG frameSize, LONG rateHz) {
    frameSize_ = frameSize;
    // The scaled size starts equal to the plain one, which is the final value when scaling is off.
    // A return at that point therefore never leaves the scaled size of an earlier call behind.
    scaledFrameSize_ = frameSize;
    const ULONG rate = rateHz == -1 ? samplingRate_ : static_cast<ULONG>(rateHz);
    if (!scaling_) return 0;
    scaledFrameSize_ = ScaleFrameSize(frameSize, rate);
    return 0;
}

LONG CHostBaseControl::SetSamplingRate(ULONG rateHz, tagTarnAudioMode, ULONG, ULONG) {
    // The rate is stored first because the -1 below makes SetFrameSize read it back. That call is
    // virtual, so a derived control that overrides SetFrameSize also does its own work on each
    // rate change.
    samplingRate_ = rateHz;
    return SetFrameSize(frameSize_, -1);
}

LONG CHostBaseControl::SyncSamplingRate(ULONG) { return kNotDone; }
LONG CHostBaseControl::CommitSamplingRate(ULONG) { return kNotDone; }

LONG CHostBaseControl::GetTimeCodeEvent(platform::Event** event) {
    // The pointer is nulled although the call is refused, so a caller that looks at the event
    // alone finds none.
    if (event != nullptr) *event = nullptr;
    return kNotDone;
}
LONG CHostBaseControl::StartTimeCode() { return kNotDone; }
LONG CHostBaseControl::StopTimeCode() { return kNotDone; }
LONG CHostBaseControl::QueryReserved() { return 0; }

// Accepted without asking any engine, unlike the video format and the reference source below.
LONG CHostBaseControl::SetFrameRate(tagTarnFrameRate rate) {
    frameRate_ = rate;
    return 0;
}
LONG CHostBaseControl::SetVideoFormat(tagTarnVideoFormat) { return kNotDone; }
LONG CHostBaseControl::SetReferenceSource(tagTarnReferenceSource) { return kNotDone; }

namespace {
// Answers a capability question: the call succeeds and the answer is no. This differs from status
// 1, where the question itself is not handled and the output keeps its old content.
LONG AnswerZero(LONG* out) {
    if (out != nullptr) *out = 0;
    return 0;
}
}  // namespace

LONG CHostBaseControl::IsVitcInputSupported(LONG* supported) { return AnswerZero(supported); }
LONG CHostBaseControl::IsVitcOutputSupported(LONG* supported) { return AnswerZero(supported); }
LONG CHostBaseControl::IsBurnInSupported(LONG* supported) { return AnswerZero(supported); }
LONG CHostBaseControl::SetTimeCodeByteA(LONG) { return kNotDone; }
LONG CHostBaseControl::GetTimeCodeByteA(LONG*) { return kNotDone; }
LONG CHostBaseControl::SetTimeCodeByteB(LONG) { return kNotDone; }
LONG CHostBaseControl::GetTimeCodeByteB(LONG*) { return kNotDone; }
LONG CHostBaseControl::SetTimeCodeByteC(LONG) { return kNotDone; }
LONG CHostBaseControl::GetTimeCodeByteC(LONG*) { return kNotDone; }
LONG CHostBaseControl::SetTimeCodeValueD(LONG) { return kNotDone; }
LONG CHostBaseControl::GetTimeCodeValueD(LONG*) { return kNotDone; }
LONG CHostBaseControl::GetTimeCodeValueE(LONG*) { return kNotDone; }
LONG CHostBaseControl::SetVideoConfiguration(ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::SetBurnIn(ULONG, ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::SetLtcOutputLevel(ULONG) { return kNotDone; }
LONG CHostBaseControl::SetVitcOutputLines(ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::SetVitcInputLines(ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::IsInputSignalPresent(tagTarnInputSignal, ULONG*) { return kNotDone; }
LONG CHostBaseControl::SetSyncSource(tagTarnSyncSource) { return kNotDone; }
LONG CHostBaseControl::GetSyncStatus(tagTarnInputSignal*, LONG*) { return kNotDone; }
LONG CHostBaseControl::IsAudioInterfacePresent(tagTarnAudioInterface, LONG*) { return kNotDone; }
LONG CHostBaseControl::GetMonitoringRange(ULONG*, ULONG*) { return kNotDone; }
LONG CHostBaseControl::GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) { return kNotDone; }
LONG CHostBaseControl::GetInputChannelTable(tagTarnDCInputSelection, ULONG*,
                                            const ChannelTableEntry**) {
    return kNotDone;
}
LONG CHostBaseControl::GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) {
    return kNotDone;
}
LONG CHostBaseControl::GetOutputChannelTable(tagTarnDCOutputSelection, ULONG*,
                                             const ChannelTableEntry**) {
    return kNotDone;
}
LONG CHostBaseControl::SetInputSelection(tagTarnDCInputSelection) { return kNotDone; }
LONG CHostBaseControl::IsInputSupported(tagTarnDCInputSelection, LONG*) { return kNotDone; }
LONG CHostBaseControl::SetOutputSelection(tagTarnDCOutputSelection) { return kNotDone; }
LONG CHostBaseControl::IsOutputSupported(tagTarnDCOutputSelection, LONG*) { return kNotDone; }
LONG CHostBaseControl::EnableMasterSync(LONG) { return kNotDone; }
LONG CHostBaseControl::GetInputAuxTable(ULONG*, const ChannelTableEntry**) { return kNotDone; }
LONG CHostBaseControl::GetOutputAuxTable(ULONG*, const ChannelTableEntry**) { return kNotDone; }
// A failure HRESULT and not status 1, so a caller that tests for negative values sees an error
// here.
LONG CHostBaseControl::GetAuxValue(LONG*) { return E_NOTIMPL; }
LONG CHostBaseControl::SetMultiBoardRole(LONG) { return kNotDone; }
LONG CHostBaseControl::ReservedA(ULONG) { return kNotDone; }
LONG CHostBaseControl::ReservedB(ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::SetRoutingParameter(ULONG) { return kNotDone; }
LONG CHostBaseControl::SetAudioMode(tagTarnAudioMode, tagTarnAudioDataFormat,
                                    tagTarnAudioDataFormat) {
    return kNotDone;
}
LONG CHostBaseControl::SetTdmSlotModeA(ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::SetTdmSlotModeB(ULONG, ULONG) { return kNotDone; }
LONG CHostBaseControl::SetDsdMode(LONG) { return kNotDone; }
LONG CHostBaseControl::ConfigureControl(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG,
                                        const BYTE*, ULONG, const BYTE*, ULONG) {
    return E_NOTIMPL;
}
LONG CHostBaseControl::ConfigureControl2(ULONG, ULONG, ULONG) { return E_NOTIMPL; }
// The base keeps no list, so no descriptor can be found and `position` is left unwritten.
LONG CHostBaseControl::GetModulePosition(ULONG, ULONG*) { return ERROR_BAD_ARGUMENTS; }

}  // namespace kivo
