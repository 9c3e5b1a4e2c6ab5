#pragma once
// The network node's video-frame clock: a one-shot timer that fires twice per frame on a grid
// of PTP time taken from the PTP-locked media clock, aligned to the PTP epoch until a reference
// pulse (VLI) arrives and then to the latest accepted pulse. At every tick it publishes the
// frame clock, the latest LTC and VLI events and the reference status over the timecode link,
// sends the host's LTC output word as MIDI time code and services its three AppleMIDI ports
// (LTC input, reference, LTC output).
//
// Threads: the timer routine runs at priority 126; OnTimeCodeEvent on the card's receive path;
// the commands on the controller thread. The node lock guards the grid and the rate between
// them; the pulse counters have one writer each and are read without it.

#include <atomic>
#include <memory>

#include "iodevices/rtx_timecode.h"
#include "iodevices/timecode_port.h"
#include "vncommon/channel/timecode_commands.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/rtx/timer.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace iodevices {

class CIODN_Ravenna_TimeCode : private ITimeCodeNodeEvents {
public:
    static constexpr int kTimerPriority = 126;
    static constexpr DWORD kDefaultSamplingRate = 48000;
    static constexpr DWORD kDefaultFrameRateCode = 3;
    // A pulse older than this (ns) is refused.
    static constexpr ULONGLONG kMaxPulseAge = 15000000;
    // The furthest ahead (100 ns) a normal tick may be armed.
    static constexpr ULONGLONG kMaxArmAhead = 10000000;
    // Where the second attempt to arm after a jump goes (100 ns from now).
    static constexpr ULONGLONG kFallbackArm = 400000;

    // The ports are made by `makePort` (none when it is null: port commands fail and no frame
    // is taken). `time` and `nic` outlive the node.
    CIODN_Ravenna_TimeCode(IRavennaTimeCodeCallback& time, CNICObject* nic,
                           TimeCodePortMaker makePort);
    virtual ~CIODN_Ravenna_TimeCode();
    CIODN_Ravenna_TimeCode(const CIODN_Ravenna_TimeCode&) = delete;
    CIODN_Ravenna_TimeCode& operator=(const CIODN_Ravenna_TimeCode&) = delete;

    HRESULT Init();
    HRESULT Start(DWORD samplingRate);
    HRESULT Stop();

    // The node commands 48 to 56 (sizes checked before anything is read or written).
    HRESULT IOControl(BYTE subCode, const BYTE* input, WORD inputSize, BYTE* output,
                      WORD outputSize);
    // Codes 1 to 7; any other is refused with nothing changed.
    HRESULT SetFrameRateCode(DWORD code);
    DWORD GetFrameRateCode() const { return m_ui32FrameRateCode; }

    // 1 when no port took the frame.
    DWORD ProcessPacket(const BYTE* frame, DWORD length);

    // The timer routine.
    void OnFrameTimer();

    // ITimeCodeNodeEvents, for the ports.
    void OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                         DWORD fromQuarterFrames) override;
    ULONGLONG GetCurrentTime() override;

    CRTXTimeCode& Link() { return m_Link; }
    ITimeCodePort* Port(BYTE type);
    bool HasTimer() const { return m_bTimer; }
    DWORD FrameRateNumerator() const { return m_ui32FrameRateNumerator; }
    DWORD FrameRateDenominator() const { return m_ui32FrameRateDenominator; }
    DWORD FrameRateEnum() const { return m_eFrameRate; }
    ULONGLONG OriginFramePTPTime() const { return m_ui64OriginFramePTPTime; }
    ULONGLONG NextTickPTPTime() const { return m_ui64NextTickPTPTime; }
    ULONGLONG FrameCounterFromOrigin() const { return m_ui64FrameCounterFromOrigin; }
    ULONGLONG LastTCCount() const { return m_ui64LastTC_Count; }

protected:
    // The real-time clock and the timer; tests replace them.
    virtual ULONGLONG ClockNow();
    virtual bool CreateTimer();
    // One-shot, absolute; false for an expiry that is not in the future.
    virtual bool ArmTimer(ULONGLONG expiry);
    virtual bool CancelTimer();
    virtual void DeleteTimer();

private:
    struct TimeRead {
        ULONGLONG sac;
        ULONGLONG rtx;
        ULONGLONG now;  // PTP ns
    };
    TimeRead ReadTime();
    ULONGLONG HalfPeriod() const;
    ULONGLONG TickTime(ULONGLONG index) const;
    ULONGLONG HalfFrameIndex(ULONGLONG ptpTime) const;
    ULONGLONG SamplePosition(ULONGLONG ptpTime) const;
    ULONGLONG ExtendTimeStamp(DWORD timeStamp, ULONGLONG now) const;
    // Re-anchors the counter to the present and arms; the index of the armed tick.
    ULONGLONG Jump(const TimeRead& t, ULONGLONG expiry);
    void SetCounter(ULONGLONG value);
    HRESULT GuestCommand(BYTE subCode, const channel::TimeCodeGuestAddress& record);

    IRavennaTimeCodeCallback& m_Time;
    CVNAL_CriticalSection m_Lock{"IODN_Ravenna_TimeCode"};
    // Held over a whole tick: start runs the first one itself while the timer it armed may fire.
    CVNAL_CriticalSection m_TickLock{"IODN_Ravenna_TimeCode tick"};
    CRTXTimeCode m_Link;
    std::unique_ptr<ITimeCodePort> m_pReferencePort;
    std::unique_ptr<ITimeCodePort> m_pLtcInputPort;
    std::unique_ptr<ITimeCodePort> m_pLtcOutputPort;

    DWORD m_ui32SamplingRate = kDefaultSamplingRate;
    DWORD m_ui32FrameRateCode = kDefaultFrameRateCode;
    DWORD m_ui32FrameRateNumerator = 25;
    DWORD m_ui32FrameRateDenominator = 1;
    DWORD m_eFrameRate = 3;
    ULONGLONG m_ui64OriginFramePTPTime = 0;
    ULONGLONG m_ui64NextTickPTPTime = 0;
    ULONGLONG m_ui64FrameCounterFromOrigin = 1;
    ULONGLONG m_ui64LastTC_Count = 0;
    // The sample position of the last tick given to the readers (timer thread only).
    ULONGLONG m_ui64LastPublishedPosition = 0;
    std::unique_ptr<platform::rtx::Timer> m_hTimer;
    bool m_bTimer = false;
    BYTE m_ui8TickCount = 0;
    std::atomic<DWORD> m_ui32VliCount{0};
    DWORD m_ui32PreviousVliCount = 0;
    DWORD m_ui32UnchangedTicks = 0;
};

}  // namespace iodevices
