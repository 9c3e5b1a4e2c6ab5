/*
 * Session participants live in a fixed array of reusable records, and a reference count of zero
 * marks a record as free. Create claims a free record, clears it and fills in the remote end
 * point; dropping the last reference makes it available again. While in use, a record answers
 * which end points belong to it and collects pairs of remote and local clock times, from which it
 * estimates how fast the remote clock runs against the local one.
 */
#include "ravenna/applemidi/applemidi_participant.h"

#include <cstring>

#include "ravenna/applemidi/mtc_print.h"

namespace {
void PrintRecord(const char* what, const CAppleMIDI_Participant& p) {
    const DWORD ip = p.m_ui32IP;
    APPLEMIDI_PRINT("CAppleMIDI_Participant: %s; Ip = %d.%d.%d.%d Ports = %u,%u\n", what,
                    static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
                    static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF),
                    static_cast<unsigned>(p.m_ui16ControlPort),
                    static_cast<unsigned>(p.m_ui16DataPort));
}
}  // namespace

// Copying stops at a zero byte, at the end of the available input or at kMaxNameLength, so the
// input need not be terminated. The terminator can land at index kMaxNameLength, so m_szName needs
// one byte more than that.
void CAppleMIDI_Participant::SetName(const BYTE* text, DWORD available) {
    DWORD n = 0;
    while (n < available && n < kMaxNameLength && text[n] != 0) ++n;
    std::memcpy(m_szName, text, n);
    m_szName[n] = 0;
}

// The MAC address is not compared. A data port of 0 means not known yet and is skipped, so it
// cannot match a sender with port 0.
bool CAppleMIDI_Participant::Matches(const AppleMIDIEndPoint& endPoint) const {
    if (endPoint.m_ui32IP != m_ui32IP) return false;
    return endPoint.m_ui16Port == m_ui16ControlPort ||
           (m_ui16DataPort != 0 && endPoint.m_ui16Port == m_ui16DataPort);
}

AppleMIDIEndPoint CAppleMIDI_Participant::ControlEndPoint() const {
    AppleMIDIEndPoint e;
    std::memcpy(e.m_aui8MAC, m_aui8MAC, sizeof e.m_aui8MAC);
    e.m_ui32IP = m_ui32IP;
    e.m_ui16Port = m_ui16ControlPort;
    return e;
}

AppleMIDIEndPoint CAppleMIDI_Participant::DataEndPoint() const {
    AppleMIDIEndPoint e = ControlEndPoint();
    // Until the data port is known, the port after the control port is assumed: control 5004 gives
    // data 5005.
    e.m_ui16Port = m_ui16DataPort != 0 ? m_ui16DataPort : static_cast<WORD>(m_ui16ControlPort + 1);
    return e;
}

void CAppleMIDI_Participant::AddClockSample(ULONGLONG remote, ULONGLONG local) {
    // This compares the two stored times, not the incoming one. If both start equal, a first
    // sample at 100 only seeds the history; a second at 200 finds 100 and the older value
    // different, and stores the difference 100.
    m_bNewSample = m_ui64LastLocalTime != m_ui64PreviousLocalTime;
    if (m_bNewSample) {
        m_aui64RemoteDiffs[m_ui32RemoteIndex] = remote - m_ui64LastRemoteTime;
        // Once the ring is full, the oldest difference is overwritten and the count stays at
        // kClockRingSize.
        m_ui32RemoteIndex = (m_ui32RemoteIndex + 1) % kClockRingSize;
        if (m_ui32RemoteCount < kClockRingSize) ++m_ui32RemoteCount;
        m_aui64LocalDiffs[m_ui32LocalIndex] = local - m_ui64LastLocalTime;
        m_ui32LocalIndex = (m_ui32LocalIndex + 1) % kClockRingSize;
        if (m_ui32LocalCount < kClockRingSize) ++m_ui32LocalCount;
    }
    // The last times must move to the previous ones before being overwritten. This also runs when
    // no difference was stored, otherwise the history would never get started.
    m_ui64PreviousRemoteTime = m_ui64LastRemoteTime;
    m_ui64PreviousLocalTime = m_ui64LastLocalTime;
    m_ui64LastRemoteTime = remote;
    m_ui64LastLocalTime = local;
}

// The result is remote time per local time, scaled by 1000000000: averages of 10010 remote and
// 10000 local give 1001000000. Zero means that there is no estimate. m_bNewSample is set only
// where both counts are raised, which keeps the divisors below from being zero.
ULONGLONG CAppleMIDI_Participant::EstimatedRate() const {
    if (!m_bNewSample) return 0;
    ULONGLONG remoteSum = 0, localSum = 0;
    // All slots are summed but the sum is divided by the number filled, so unfilled slots must
    // hold zero.
    for (DWORD i = 0; i < kClockRingSize; ++i) {
        remoteSum += m_aui64RemoteDiffs[i];
        localSum += m_aui64LocalDiffs[i];
    }
    const ULONGLONG localAverage = localSum / m_ui32LocalCount;
    if (localAverage == 0) return 0;
    const ULONGLONG remoteAverage = remoteSum / m_ui32RemoteCount;
    // Differences of a few seconds at most: the product stays far inside 64 bits.
    return remoteAverage * 1000000000ull / localAverage;
}

void CAppleMIDI_Participant::Reset() {
    // Only the base part is overwritten. Create depends on this, since it calls Reset after taking
    // its reference and that count must survive.
    static_cast<CAppleMIDI_ParticipantFields&>(*this) = CAppleMIDI_ParticipantFields{};
}

void CAppleMIDI_Participant::Release() {
    // fetch_sub returns the count before the decrement, so 1 means that this was the last
    // reference. No memory is freed; the record stays in the table's array.
    if (m_ui32References.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        PrintRecord("dtor", *this);
    }
}

void CAppleMIDI_ParticipantRef::reset() {
    if (m_p) m_p->Release();
    // Clearing the pointer makes a second reset harmless, so one reference is not released twice.
    m_p = nullptr;
}

CAppleMIDI_ParticipantTable::CAppleMIDI_ParticipantTable(DWORD size)
    : m_ui32Size(size), m_pRecords(new CAppleMIDI_Participant[size]) {
}

// Takes the first free record in array order and returns an empty reference when all are in use.
// The compare-exchange lets only one of several simultaneous callers claim a given record.
CAppleMIDI_ParticipantRef CAppleMIDI_ParticipantTable::Create(const AppleMIDIEndPoint& endPoint) {
    for (DWORD i = 0; i < m_ui32Size; ++i) {
        CAppleMIDI_Participant& record = m_pRecords[i];
        DWORD expected = 0;
        // Taking the first reference claims the record.
        if (!record.m_ui32References.compare_exchange_strong(expected, 1,
                                                             std::memory_order_acq_rel))
            continue;
        // Clearing has to wait until the claim succeeds, because before that the record may belong
        // to someone else.
        record.Reset();
        std::memcpy(record.m_aui8MAC, endPoint.m_aui8MAC, sizeof record.m_aui8MAC);
        record.m_ui32IP = endPoint.m_ui32IP;
        record.m_ui16ControlPort = endPoint.m_ui16Port;
        CAppleMIDI_ParticipantRef ref;
        ref.m_p = &record;  // adopts the claimed reference
        PrintRecord("ctor", record);
        return ref;
    }
    return {};
}

// Counts are read one after another without a lock, so the total is only approximate while other
// threads create or release records.
DWORD CAppleMIDI_ParticipantTable::InUse() const {
    DWORD n = 0;
    for (DWORD i = 0; i < m_ui32Size; ++i)
        n += m_pRecords[i].m_ui32References.load(std::memory_order_acquire) != 0;
    return n;
}
