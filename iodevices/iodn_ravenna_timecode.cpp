/*
 * Keeps a grid of half-frame ticks in PTP nanoseconds and drives it with a one-shot timer that
 * arms itself again. Start sets the rate, creates the timer and runs the first tick by hand; from
 * then on OnFrameTimer works out and arms the next tick before it publishes the one in hand, and
 * turns to Jump when the next tick is past, too far ahead or refused by the timer. Reference
 * pulses come in through OnTimeCodeEvent, which moves the origin and the counter under m_Lock for
 * the next pass to read. IOControl and ProcessPacket hand commands and frames to the three ports.
 */
#include "iodevices/iodn_ravenna_timecode.h"

#include <cstring>

#include "platform/rtx/clock.h"
#include "platform/rtx/trace.h"
#include "vncommon/vnal/vnal_print.h"

namespace iodevices {

namespace {

using u128 = unsigned __int128;
// There are two ticks to a frame, so a tick lasts half a second times denominator over numerator:
// 20,000,000 ns at 25/1.
constexpr ULONGLONG kHalfSecondNs = 500000000;
// Nanoseconds per second over 100, to match the sampling rate taken in hundreds of Hz.
constexpr ULONGLONG kTenMillion = 10000000;
// One second in ns. The low 32 bits of a PTP time wrap about every 4.29 s, so a larger difference
// is read as a wrap between the two values.
constexpr ULONGLONG kWrapWindow = 1000000000;

void Trace(ULONG id, ULONGLONG value) {
    platform::rtx::RtTraceEvent(id, static_cast<ULONG_PTR>(value & 0xFFFFFFFF));
}

DWORD Low(ULONGLONG v) { return static_cast<DWORD>(v); }
DWORD High(ULONGLONG v) { return static_cast<DWORD>(v >> 32); }

// A name field copied with its terminator guaranteed, whatever the sender left there.
template <std::size_t N>
void CopyName(char (&to)[N + 1], const char (&from)[N]) {
    // N comes from the source array, so a destination that is not exactly one byte longer does not
    // compile.
    std::memcpy(to, from, N);
    to[N] = '\0';
}

void PrintAddress(DWORD ip, WORD port) {
    VNAL_DebugPrintf("IP = %u.%u.%u.%u:%d\n", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
                     (ip >> 8) & 0xFF, ip & 0xFF, port);
}

// A plain upper bound, which holds as long as LTC output keeps the highest port type code.
bool ValidPortType(BYTE type) { return type <= channel::kTimeCodePortLtcOutput; }

}  // namespace

CIODN_Ravenna_TimeCode::CIODN_Ravenna_TimeCode(IRavennaTimeCodeCallback& time, CNICObject* nic,
                                               TimeCodePortMaker makePort)
    : m_Time(time) {
    // The ports get this node as their event sink. They are made in the body, when the locks, the
    // link and the grid fields are already initialised.
    if (makePort != nullptr) {
        m_pReferencePort = makePort(nic, channel::kTimeCodePortReference, this);
        m_pLtcInputPort = makePort(nic, channel::kTimeCodePortLtcInput, this);
        m_pLtcOutputPort = makePort(nic, channel::kTimeCodePortLtcOutput, this);
    }
}

CIODN_Ravenna_TimeCode::~CIODN_Ravenna_TimeCode() {
    // The tick uses the ports, so the timer goes before they do, and the ports go while the link
    // and the locks they report into still exist. In a destructor the virtual timer calls resolve
    // to this class's own versions, so a subclass that replaces them has to call Stop in its own
    // destructor.
    Stop();
    m_pLtcOutputPort.reset();
    m_pLtcInputPort.reset();
    m_pReferencePort.reset();
}

// Null stands both for an unknown type and for a port that was never made; callers treat the two
// alike.
ITimeCodePort* CIODN_Ravenna_TimeCode::Port(BYTE type) {
    switch (type) {
        case channel::kTimeCodePortLtcInput: return m_pLtcInputPort.get();
        case channel::kTimeCodePortReference: return m_pReferencePort.get();
        case channel::kTimeCodePortLtcOutput: return m_pLtcOutputPort.get();
        default: return nullptr;
    }
}

HRESULT CIODN_Ravenna_TimeCode::Init() {
    if (FAILED(m_Link.Create())) {
        VNAL_DebugPrintf("Failed to init RTX Timecode\n");
        return E_FAIL;
    }
    return S_OK;
}

// ---- the grid -------------------------------------------------------------------------------

ULONGLONG CIODN_Ravenna_TimeCode::HalfPeriod() const {
    // Rounded down: 30000/1001 gives 16,683,333 ns. Good enough as a rounding margin, but TickTime
    // does not add it up, since the lost fraction would grow with the index.
    return static_cast<ULONGLONG>(u128{kHalfSecondNs} * m_ui32FrameRateDenominator /
                                  m_ui32FrameRateNumerator);
}

ULONGLONG CIODN_Ravenna_TimeCode::TickTime(ULONGLONG index) const {
    // Multiplies the whole index before dividing, so the error stays below 1 ns however far the
    // tick is from the origin: at 30000/1001 index 3 gives 50,050,000, where three rounded periods
    // would give 50,049,999. With the origin at the epoch the product outgrows 64 bits, hence
    // u128.
    return m_ui64OriginFramePTPTime +
           static_cast<ULONGLONG>(u128{index} * kHalfSecondNs * m_ui32FrameRateDenominator /
                                  m_ui32FrameRateNumerator);
}

ULONGLONG CIODN_Ravenna_TimeCode::HalfFrameIndex(ULONGLONG t) const {
    // Rounds to the nearest tick, which undoes the truncation in TickTime. At 30000/1001 tick 1
    // lies at 16,683,333 ns; without the added half period it would come back as 0. At 25/1 a time
    // of 39,000,000 gives (39,000,000 + 10,000,000) / 20,000,000 = 2.
    return static_cast<ULONGLONG>((u128{t} + HalfPeriod() / 2) * m_ui32FrameRateNumerator /
                                  (u128{kHalfSecondNs} * m_ui32FrameRateDenominator));
}

ULONGLONG CIODN_Ravenna_TimeCode::SamplePosition(ULONGLONG t) const {
    // At 48000 Hz, 20,000,000 ns gives 20,000,000 * 480 / 10,000,000 = 960 samples. Digits of the
    // rate below 100 Hz are dropped.
    return static_cast<ULONGLONG>(u128{t} * (m_ui32SamplingRate / 100) / kTenMillion);
}

// The sample count and the real-time clock come from one call, so they describe the same moment;
// the arming code relies on that pair to turn a PTP distance into a timer expiry. The inverse of
// SamplePosition: 48,000 samples at 48000 Hz become 1,000,000,000 ns.
CIODN_Ravenna_TimeCode::TimeRead CIODN_Ravenna_TimeCode::ReadTime() {
    TimeRead t{};
    ULONGLONG performance = 0;
    m_Time.get_SAC_and_time(&t.sac, &t.rtx, &performance);
    t.now = static_cast<ULONGLONG>(u128{t.sac} * kTenMillion / (m_ui32SamplingRate / 100));
    return t;
}

ULONGLONG CIODN_Ravenna_TimeCode::GetCurrentTime() { return ReadTime().now; }

// Gives a 32-bit stamp the upper half of the present time, corrected when a wrap lies between
// them. With a low half of 100 in the present, a stamp of 4,294,967,000 belongs to the period
// before, so the upper half drops by one; the opposite case raises it. Stamps within a second of
// the present are placed correctly.
ULONGLONG CIODN_Ravenna_TimeCode::ExtendTimeStamp(DWORD stamp, ULONGLONG now) const {
    ULONGLONG high = High(now);
    const DWORD low = Low(now);
    if (stamp > low && stamp - low > kWrapWindow) {
        if (high > 0) --high;  // before the first wrap there is no earlier period
    } else if (stamp < low && low - stamp > kWrapWindow) {
        ++high;
    }
    return (high << 32) | stamp;
}

// Counter changes go through here so that event 713 shows them in order. Callers hold m_Lock.
void CIODN_Ravenna_TimeCode::SetCounter(ULONGLONG value) {
    m_ui64FrameCounterFromOrigin = value;
    Trace(713, value);
}

// ---- start and stop -------------------------------------------------------------------------

HRESULT CIODN_Ravenna_TimeCode::Start(DWORD samplingRate) {
    // Positions and times divide by the rate in hundreds of Hz.
    if (samplingRate / 100 == 0) return E_INVALIDARG;
    // A running timer is taken down first, because its tick reads the rate and the grid that are
    // reset below.
    Stop();
    VNAL_DebugPrintf("CIODN_Ravenna_TimeCode::Start\n");
    {
        CVNAL_ScopedLock guard(m_Lock);
        m_ui32FrameRateDenominator = 1;
        // Numerator / denominator and the MTC rate of each code.
        struct Rate {
            DWORD numerator, denominator, rateEnum;
        };
        // Entry 0 only keeps the index equal to the code. Codes 4 and 5 share one rate, as do 6
        // and 7. The third value is compared with the rate the reference port measures before a
        // pulse is accepted.
        static constexpr Rate kRates[8] = {{0, 0, 0},       {24000, 1001, 1}, {24, 1, 2},
                                           {25, 1, 3},      {30000, 1001, 4}, {30000, 1001, 4},
                                           {30, 1, 5},      {30, 1, 5}};
        // SetFrameRateCode lets no other code in.
        if (m_ui32FrameRateCode >= 1 && m_ui32FrameRateCode <= 7) {
            const Rate& r = kRates[m_ui32FrameRateCode];
            m_ui32FrameRateNumerator = r.numerator;
            m_ui32FrameRateDenominator = r.denominator;
            m_eFrameRate = r.rateEnum;
        }
        m_ui32SamplingRate = samplingRate;
        // With the origin at the epoch and the counter at 1, the first tick is far in the past on
        // a running media clock, so the first pass goes through Jump, which finds the present
        // place on the grid.
        SetCounter(1);
        m_ui64OriginFramePTPTime = 0;
        // Positions scale with the sampling rate, so after a change to a lower one the old value
        // would hold back new ticks until the positions had caught up.
        m_ui64LastPublishedPosition = 0;
    }
    VNAL_DebugPrintf("TC FrameRate: %u / %u = %f\n", m_ui32FrameRateNumerator,
                     m_ui32FrameRateDenominator,
                     static_cast<double>(m_ui32FrameRateNumerator) / m_ui32FrameRateDenominator);
    if (!CreateTimer()) {
        VNAL_DebugPrintf("Fatal Error: Could not get timer handle.  GetLastError = %d\n",
                         static_cast<int>(GetLastError()));
        return E_FAIL;
    }
    // Set as soon as the timer exists, since Stop does nothing without it.
    m_bTimer = true;
    {
        CVNAL_ScopedLock tick(m_TickLock);
        // The timer has been created but not armed; this first pass is what arms it.
        OnFrameTimer();
    }
    return S_OK;
}

HRESULT CIODN_Ravenna_TimeCode::Stop() {
    VNAL_DebugPrintf("CIODN_Ravenna_TimeCode::Stop\n");
    if (!m_bTimer) return S_OK;
    // When the cancel fails, the timer and m_bTimer are kept, so a later Stop tries again.
    if (!CancelTimer()) {
        VNAL_DebugPrintf("Error: Could not cancel timer.  GetlastError = %d\n",
                         static_cast<int>(GetLastError()));
        return E_FAIL;
    }
    DeleteTimer();
    m_bTimer = false;
    return S_OK;
}

HRESULT CIODN_Ravenna_TimeCode::SetFrameRateCode(DWORD code) {
    // An unknown code would leave a rate of whatever numerator over 1: refused instead.
    if (code < 1 || code > 7) return E_INVALIDARG;
    // Stored before Start, which reads it. On a stopped node the new code waits for the next
    // Start, and the numerator and denominator keep their old values until then.
    m_ui32FrameRateCode = code;
    return m_bTimer ? Start(m_ui32SamplingRate) : S_OK;
}

// ---- the timer ------------------------------------------------------------------------------

void CIODN_Ravenna_TimeCode::OnFrameTimer() {
    // Runs under m_TickLock, which both callers take. Two ticks are involved: the one in hand,
    // armed by the pass before, and the next one, T. T is armed before the link and port work, so
    // that this work does not use up the time left until it.
    Trace(710, 0);
    const ULONGLONG current = ClockNow();
    const TimeRead t = ReadTime();
    bool jump = false;
    ULONGLONG expiry = 0;
    ULONGLONG idx = 0;
    BYTE frameFlag = 0;
    ULONGLONG thisTick = 0;
    {
        CVNAL_ScopedLock guard(m_Lock);
        // Read before T replaces it: this is the tick in hand, or the time of a pulse accepted
        // since the last pass.
        thisTick = m_ui64NextTickPTPTime;
        const ULONGLONG T = TickTime(m_ui64FrameCounterFromOrigin);
        m_ui64NextTickPTPTime = T;
        if (T < t.now) {
            VNAL_DebugPrintf(
                "#############ui64AbsolutePTPTime is in the past so we'll jump to the futur\n");
            VNAL_DebugPrintf("\t ui64AbsolutePTPTime = %I64u ui64GlobalPTPTime = %I64u\n", T,
                             t.now);
            VNAL_DebugPrintf(
                "\t m_ui64OriginFramePTPTime = %I64u m_ui64FrameCounterFromOrigin = %I64u\n",
                m_ui64OriginFramePTPTime, m_ui64FrameCounterFromOrigin);
            jump = true;
        } else {
            // Carries the PTP distance over to the real-time clock, in 100 ns units: a tick
            // 20,000,000 ns ahead expires 200,000 units after t.rtx. The branch above has ruled
            // out a negative distance, which would wrap in unsigned arithmetic.
            expiry = (T - t.now) / 100 + t.rtx;
        }
        idx = HalfFrameIndex(T);
        // Even counts fall on a whole frame from the origin, odd ones on the middle. The flag
        // belongs to T, the tick being armed, as idx does.
        frameFlag = m_ui64FrameCounterFromOrigin % 2 == 0 ? 1 : 0;
        // The counter runs in half-frame ticks: from the 1 that a pulse can set, the seventh pass
        // brings it to 8.
        SetCounter(m_ui64FrameCounterFromOrigin + 1);
        // Eight frames without a pulse, however they were counted: a jump may have passed the
        // eighth without stopping on it.
        if (m_ui64FrameCounterFromOrigin >= 8) m_Link.SetInternalReference(1);
    }
    if (!jump) {
        // A normal tick is one half period away, so more than a second means the clocks or the
        // origin have moved, and the grid is anchored again instead of waiting.
        if (expiry > current + kMaxArmAhead) {
            VNAL_DebugPrintf(
                "############# ui64AbsoluteRTXTime %I64u too far in the futur. "
                "ui64CurrentRTXClockTime = %I64u\n",
                expiry, current);
            jump = true;
        } else if (!ArmTimer(expiry)) {
            jump = true;
        }
    }
    if (!jump) {
        // Odd counts give one chance per frame to send. The tests come before TakeLtcOutputWord,
        // so no word is taken from the link without a port to send it.
        if (frameFlag == 0 && m_Link.IsCreated() && m_pLtcOutputPort) {
            ULONGLONG word = 0;
            if (m_Link.TakeLtcOutputWord(&word))
                m_pLtcOutputPort->Generate(Low(word), High(word), Low(thisTick),
                                           Low(idx - m_ui64LastTC_Count));
        }
        // The position is that of the tick in hand, not of T.
        const ULONGLONG pos = SamplePosition(thisTick);
        const DWORD vli = m_ui32VliCount.load(std::memory_order_relaxed);
        if (vli == m_ui32PreviousVliCount) {
            // Three ticks in a row without a new pulse mean the signal is gone, 60 ms at 25 fps;
            // pulses once per frame leave the count unchanged for about one tick at a time. The
            // count stops at 3 because the test below looks for exactly that value.
            if (m_ui32UnchangedTicks < 3) ++m_ui32UnchangedTicks;
        } else {
            m_ui32UnchangedTicks = 0;
        }
        m_ui32PreviousVliCount = vli;
        m_Link.SetReferenceSignalPresent(m_ui32UnchangedTicks != 3 ? 1 : 0);
        m_Link.SetReferenceSourcePresent(
            m_pReferencePort && m_pReferencePort->IsAnyGuestSynchronized() ? 1 : 0);
        // A pulse that moved the origin back puts the tick in hand on or before the one the
        // readers have: they are never given a tick that goes back.
        if (pos > m_ui64LastPublishedPosition) {
            m_Link.Publish(frameFlag, Low(pos), High(pos), Low(idx / 2));
            m_ui64LastPublishedPosition = pos;
        }
    } else {
        // After a jump the tick in hand is not published; idx becomes the index of the tick that
        // Jump armed.
        idx = Jump(t, expiry);
    }

    // From 100 ns units to milliseconds.
    const ULONGLONG ms = current / 10000;
    // The ports take turns on different ticks, so their upkeep does not pile up in one pass. Ten
    // ticks last 200 ms at 25 fps.
    switch (m_ui8TickCount % 10) {
        case 0: if (m_pReferencePort) m_pReferencePort->Service(ms); break;
        case 3: if (m_pLtcInputPort) m_pLtcInputPort->Service(ms); break;
        case 6: if (m_pLtcOutputPort) m_pLtcOutputPort->Service(ms); break;
        default: break;
    }
    ++m_ui8TickCount;

    if (idx != m_ui64LastTC_Count + 1)
        VNAL_DebugPrintf("\tLastTC_Count = %I64u ui64TC_Count = %I64u \n", m_ui64LastTC_Count,
                         idx);
    // Updated last, because both the step passed to Generate and the check above need the value of
    // the previous pass. The step is 1 while ticks follow one another.
    m_ui64LastTC_Count = idx;
}

// Finds the tick S nearest to the present and arms S + 1, which leaves between half and one and a
// half periods to go. At 25 fps, 47,000,000 ns after the origin gives S = 2 and a tick at
// 60,000,000, 13 ms ahead; 51,000,000 gives S = 3 and a tick at 80,000,000. Counting from the
// origin keeps even counts on whole frames. The expiry passed in is just logged, and is 0 when the
// old tick was already past.
ULONGLONG CIODN_Ravenna_TimeCode::Jump(const TimeRead& t, ULONGLONG expiry) {
    Trace(512, 0);
    VNAL_DebugPrintf("##########TimeCode Interrupt TIC JUMP\n");
    VNAL_DebugPrintf("\t ui64AbsoluteRTXTime = %I64u ui64CurrentTime = %I64u, GetLastError = %u\n",
                     expiry, ClockNow(), static_cast<unsigned>(GetLastError()));
    ULONGLONG S = 0;
    ULONGLONG T = 0;
    ULONGLONG armed = 0;
    {
        CVNAL_ScopedLock guard(m_Lock);
        VNAL_DebugPrintf("\t m_ui32FrameRateNumerator %u m_ui32FrameRateDenominator %u\n",
                         m_ui32FrameRateNumerator, m_ui32FrameRateDenominator);
        // An origin a pulse put just ahead of the media clock counts as the present.
        S = t.now > m_ui64OriginFramePTPTime ? HalfFrameIndex(t.now - m_ui64OriginFramePTPTime)
                                             : 0;
        SetCounter(S + 1);
        T = TickTime(m_ui64FrameCounterFromOrigin);
        m_ui64NextTickPTPTime = T;
        // Leaves the counter at S + 2, the tick the next pass will arm.
        SetCounter(m_ui64FrameCounterFromOrigin + 1);
        expiry = (T > t.now ? (T - t.now) / 100 : 0) + t.rtx;
        // The tick armed, counted from the epoch like every normal tick, so that the next one
        // continues it even after a pulse moved the origin.
        armed = HalfFrameIndex(T);
        VNAL_DebugPrintf("\t ui64GlobalSAC = %I64u\n", t.sac);
        VNAL_DebugPrintf("\t ui64GlobalRTXTime = %I64u [100ns]\n", t.rtx);
        VNAL_DebugPrintf("\t ui64GlobalPTPTime = %I64u [ns]\n", t.now);
        VNAL_DebugPrintf("\t ui64TC_Count = %I64u\n", S + 1);
        VNAL_DebugPrintf("\t m_ui64OriginFramePTPTime = %I64u [ns]\n", m_ui64OriginFramePTPTime);
        VNAL_DebugPrintf("\t ui64AbsoluteRTXTime = %I64u [100ns]\n", expiry);
    }
    // The timer fires once per arming, so ticking would end with a pass that arms nothing. The
    // second attempt gives up the grid time and takes a fresh clock reading plus 40 ms.
    if (!ArmTimer(expiry)) {
        const ULONGLONG fresh = ClockNow();
        VNAL_DebugPrintf(
            "\t 2.Fatal Error: Could not initialize timer.  Current Time = %I64u GetLastError = "
            "%d\n",
            fresh, static_cast<int>(GetLastError()));
        if (!ArmTimer(fresh + kFallbackArm))
            VNAL_DebugPrintf(
                "\t 3.Fatal Error: Could not initialize timer.  Current Time = %I64u "
                "GetLastError = %d\n",
                ClockNow(), static_cast<int>(GetLastError()));
    }
    return armed;
}

// ---- received timecode ----------------------------------------------------------------------

void CIODN_Ravenna_TimeCode::OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                                             DWORD) {
    // One reading of the time serves both to extend the stamp and to judge its age.
    const TimeRead t = ReadTime();
    const ULONGLONG ts = ExtendTimeStamp(timeStamp, t.now);
    const ULONGLONG pos = SamplePosition(ts);
    BYTE word[8];
    std::memcpy(word, &ltcWord, sizeof word);  // little-endian, as the link carries it
    switch (portType) {
        case channel::kTimeCodePortLtcInput:
            Trace(711, 1);
            // LTC input is just passed on to the link; it does not touch the grid.
            m_Link.StoreLtcEvent(Low(pos), High(pos), word);
            Trace(711, 0);
            return;
        case channel::kTimeCodePortReference: {
            Trace(712, 1);
            // Counted before the checks, so a refused pulse still shows that a signal is present.
            m_ui32VliCount.fetch_add(1, std::memory_order_relaxed);
            bool accepted = false;
            {
                CVNAL_ScopedLock guard(m_Lock);
                // The first test keeps the subtraction from wrapping while the clock is below 15
                // ms. At 100,000,000 ns, stamps from 85,000,000 on are accepted.
                const bool fresh = t.now < kMaxPulseAge || ts >= t.now - kMaxPulseAge;
                // A source running at another rate must not move the grid. Without a reference
                // port no pulse is accepted.
                const bool rate =
                    m_pReferencePort && m_pReferencePort->MeasuredFrameRate() == m_eFrameRate;
                if (!fresh)
                    VNAL_DebugPrintf(
                        "VLI too old we ignore it => free wheel,  ui64TimeStamp = %I64u, "
                        "ui64GlobalPTPTime = %I64u\n",
                        ts, t.now);
                accepted = fresh && rate;
                if (accepted) {
                    m_ui64OriginFramePTPTime = ts;
                    m_ui64NextTickPTPTime = ts;
                    // The pulse marks a frame start, index 0. An odd counter means the tick now
                    // armed is an even one, the frame start itself, so the next pass must arm
                    // index 1. An even counter means that tick has already fired and the mid-frame
                    // one is armed, so the next pass must arm index 2.
                    if (m_ui64FrameCounterFromOrigin % 2 == 1) {
                        VNAL_DebugPrintf(
                            "VLI arrived before Frame timer m_ui64FrameCounterFromOrigin = %i\n",
                            static_cast<int>(m_ui64FrameCounterFromOrigin));
                        SetCounter(1);
                    } else {
                        SetCounter(2);
                    }
                }
            }
            // Raised for any refused pulse, for its age as well as for its rate.
            m_Link.SetReferenceRateMismatch(accepted ? 0 : 1);
            m_Link.SetReferenceSignalPresent(1);
            if (accepted) {
                // Ends the internal reference state that OnFrameTimer sets once the counter
                // reaches 8.
                m_Link.SetInternalReference(0);
                m_Link.StoreVliEvent(Low(pos), High(pos), word);
            }
            Trace(712, 0);
            return;
        }
        default:
            VNAL_DebugPrintf("Received LTC from LXI port; should never happend!!!!!");
            return;
    }
}

DWORD CIODN_Ravenna_TimeCode::ProcessPacket(const BYTE* frame, DWORD length) {
    for (ITimeCodePort* port : {m_pReferencePort.get(), m_pLtcInputPort.get(),
                                m_pLtcOutputPort.get()}) {
        if (port == nullptr) continue;
        // The first port that does not answer kNotMine takes the frame, and its answer is
        // returned.
        const DWORD answer = port->ProcessPacket(frame, length);
        if (answer != ITimeCodePort::kNotMine) return answer;
    }
    return ITimeCodePort::kNotMine;
}

// ---- commands -------------------------------------------------------------------------------

HRESULT CIODN_Ravenna_TimeCode::GuestCommand(BYTE subCode,
                                             const channel::TimeCodeGuestAddress& record) {
    ITimeCodePort* port = Port(record.ui8PortType);
    if (port == nullptr) return E_INVALIDARG;
    const char* what = subCode == channel::kNodeAddTimeCodeGuest      ? "Add Guest"
                       : subCode == channel::kNodeRemoveTimeCodeGuest ? "Remove Guest"
                                                                      : "IsGuestSynchronized";
    const BYTE* m = record.aui8MAC;
    VNAL_DebugPrintf("AppleMIDI(port:%d) %s: MAC=%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x ",
                     record.ui8PortType, what, m[0], m[1], m[2], m[3], m[4], m[5]);
    PrintAddress(record.ui32IP, record.ui16Port);
    TimeCodeEndPoint guest;
    std::memcpy(guest.mac, record.aui8MAC, sizeof guest.mac);
    guest.ip = record.ui32IP;
    guest.port = record.ui16Port;
    bool done = false;
    if (subCode == channel::kNodeAddTimeCodeGuest) done = port->AddGuest(guest);
    else if (subCode == channel::kNodeRemoveTimeCodeGuest) done = port->RemoveGuest(guest);
    else done = port->IsGuestSynchronized(guest);
    return done ? S_OK : E_FAIL;
}

HRESULT CIODN_Ravenna_TimeCode::IOControl(BYTE subCode, const BYTE* input, WORD inputSize,
                                          BYTE* output, WORD outputSize) {
    // Sizes are minimums, so longer buffers pass; a null pointer is accepted only where no bytes
    // are needed. Records are then copied into locals, since the byte buffer need not be aligned
    // for them.
    const auto fits = [&](WORD in, WORD out) {
        return inputSize >= in && (in == 0 || input != nullptr) && outputSize >= out &&
               (out == 0 || output != nullptr);
    };
    switch (subCode) {
        case channel::kNodeSetFrameRateCode: {
            if (!fits(4, 0)) return E_INVALIDARG;
            DWORD code;
            std::memcpy(&code, input, sizeof code);
            return SetFrameRateCode(code);
        }
        case channel::kNodeGetFrameRateCode: {
            if (!fits(0, 4)) return E_INVALIDARG;
            const DWORD code = GetFrameRateCode();
            std::memcpy(output, &code, sizeof code);
            return S_OK;
        }
        case channel::kNodeInitTimeCodePort: {
            if (!fits(sizeof(channel::TimeCodePortConfig), 0)) return E_INVALIDARG;
            channel::TimeCodePortConfig record;
            std::memcpy(&record, input, sizeof record);
            ITimeCodePort* port = Port(record.ui8PortType);
            if (port == nullptr) return E_FAIL;
            char name[sizeof record.szName + 1];
            CopyName(name, record.szName);
            VNAL_DebugPrintf("AppleMIDI(port:%d) Init: DCSP = %d name = %s", record.ui8PortType,
                             record.ui8DSCP, name);
            PrintAddress(record.ui32IP, record.ui16Port);
            return port->Init(record.ui8DSCP, record.ui32IP, record.ui16Port, name) ? S_OK
                                                                                   : E_FAIL;
        }
        case channel::kNodeDestroyTimeCodePort: {
            if (!fits(1, 0)) return E_INVALIDARG;
            ITimeCodePort* port = Port(input[0]);
            if (port == nullptr) return E_FAIL;
            VNAL_DebugPrintf("AppleMIDI(port:%d) Destroy\n", input[0]);
            port->Destroy();
            return S_OK;
        }
        case channel::kNodeAddTimeCodeGuest:
        case channel::kNodeRemoveTimeCodeGuest:
        case channel::kNodeIsGuestSynchronized: {
            if (!fits(sizeof(channel::TimeCodeGuestAddress), 0)) return E_INVALIDARG;
            channel::TimeCodeGuestAddress record;
            std::memcpy(&record, input, sizeof record);
            return GuestCommand(subCode, record);
        }
        case channel::kNodeSetReferenceName: {
            if (!fits(sizeof(channel::TimeCodeReferenceConfig), 0)) return E_INVALIDARG;
            channel::TimeCodeReferenceConfig record;
            std::memcpy(&record, input, sizeof record);
            if (!ValidPortType(record.ui8PortType)) return E_INVALIDARG;
            // Another valid port type succeeds without changing anything; just the reference port
            // has a name on the link.
            if (record.ui8PortType == channel::kTimeCodePortReference) {
                char name[sizeof record.szName + 1];
                CopyName(name, record.szName);
                m_Link.SetReferenceSelection(record.bExternalReference, name);
            }
            return S_OK;
        }
        case channel::kNodeIsAnyGuestSynchronized: {
            if (!fits(1, 0)) return E_INVALIDARG;
            ITimeCodePort* port = Port(input[0]);
            if (port == nullptr) return E_FAIL;
            VNAL_DebugPrintf("AppleMIDI(port:%d) IsAnyGuestSynchronized\n", input[0]);
            // E_FAIL stands both for no synchronized guest and for a missing port.
            return port->IsAnyGuestSynchronized() ? S_OK : E_FAIL;
        }
        default:
            return E_FAIL;
    }
}

// ---- the real-time clock and timer ----------------------------------------------------------

ULONGLONG CIODN_Ravenna_TimeCode::ClockNow() {
    LARGE_INTEGER now{};
    // Uses the same clock as the timer, because expiries are compared with this reading and set
    // from it.
    platform::rtx::RtGetClockTime(platform::rtx::CLOCK_FASTEST, &now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

bool CIODN_Ravenna_TimeCode::CreateTimer() {
    m_hTimer = platform::rtx::RtCreateTimer(
        0,
        [](void* self) {
            auto* node = static_cast<CIODN_Ravenna_TimeCode*>(self);
            // Taken here rather than in OnFrameTimer, because Start already holds it around its
            // own first pass.
            CVNAL_ScopedLock tick(node->m_TickLock);
            node->OnFrameTimer();
        },
        this, kTimerPriority, platform::rtx::CLOCK_FASTEST);
    return m_hTimer != nullptr;
}

bool CIODN_Ravenna_TimeCode::ArmTimer(ULONGLONG expiry) {
    LARGE_INTEGER when{};
    when.QuadPart = static_cast<LONGLONG>(expiry);
    // A zero interval means no repeat, so each pass has to arm the next tick.
    const LARGE_INTEGER once{};
    return m_hTimer && platform::rtx::RtSetTimer(m_hTimer.get(), &when, &once);
}

bool CIODN_Ravenna_TimeCode::CancelTimer() {
    // Having no timer counts as success, so Stop can go on to clear its state.
    return !m_hTimer || platform::rtx::RtCancelTimer(m_hTimer.get(), nullptr);
}

void CIODN_Ravenna_TimeCode::DeleteTimer() {
    if (m_hTimer) platform::rtx::RtDeleteTimer(m_hTimer);
}

}  // namespace iodevices
