#pragma once
// One AppleMIDI participant of a timecode port, and the fixed table the port takes its records
// from. A record is shared: the port's list and any operation that found one hold counted
// references, and the record goes back to its table with the last one. The table is made with
// the port, so nothing is allocated when a peer invites on the receive path.

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/core/types.h"

// The sender or receiver of a packet: MAC, IPv4 address and UDP port, host order.
struct AppleMIDIEndPoint {
    BYTE m_aui8MAC[6] = {};
    DWORD m_ui32IP = 0;
    WORD m_ui16Port = 0;

    WORD GetPort() const { return m_ui16Port; }
};

class CAppleMIDI_ParticipantTable;

// The record's fields, in order; cleared as a whole when a table record is taken anew.
struct CAppleMIDI_ParticipantFields {
    // Longest peer name kept, in bytes; longer names are cut.
    static constexpr DWORD kMaxNameLength = 63;
    static constexpr DWORD kClockRingSize = 5;
    static constexpr BYTE kNoClockAnswer = 255;

    BYTE m_bRemoteInitiator = 0;
    BYTE m_bControlAccepted = 0;
    BYTE m_bDataAccepted = 0;
    BYTE m_bJustAccepted = 0;
    BYTE m_aui8MAC[6] = {};
    DWORD m_ui32IP = 0;
    WORD m_ui16ControlPort = 0;
    WORD m_ui16DataPort = 0;
    DWORD m_ui32InitiatorToken = 0;
    DWORD m_ui32SSRC = 0;
    char m_szName[kMaxNameLength + 1] = {};
    BYTE m_bSynchronized = 0;
    BYTE m_ui8LastCKCount = 0;
    WORD m_ui16LastSeqNum = 0;
    WORD m_ui16LastReportedSeqNum = 0;
    ULONGLONG m_ui64LastRemoteTime = 0;
    ULONGLONG m_ui64PreviousRemoteTime = 0;
    ULONGLONG m_ui64LastLocalTime = 0;
    ULONGLONG m_ui64PreviousLocalTime = 0;
    ULONGLONG m_aui64RemoteDiffs[kClockRingSize] = {};
    ULONGLONG m_aui64LocalDiffs[kClockRingSize] = {};
    DWORD m_ui32RemoteIndex = 0;
    DWORD m_ui32RemoteCount = 1;
    DWORD m_ui32LocalIndex = 0;
    DWORD m_ui32LocalCount = 1;
    BYTE m_bNewSample = 0;
    // The invitation of a guest made anew after crossed equal tokens; the next service sends it.
    BYTE m_bInvitationPending = 0;
};

class CAppleMIDI_Participant : public CAppleMIDI_ParticipantFields {
public:
    // The name from at most `available` bytes, ending at the first zero.
    void SetName(const BYTE* text, DWORD available);
    const char* GetName() const { return m_szName; }
    bool IsOurs() const { return m_bRemoteInitiator == 0; }
    bool Matches(const AppleMIDIEndPoint& endPoint) const;
    // Where data goes: the learned data port, else the one beside the control port.
    AppleMIDIEndPoint DataEndPoint() const;
    AppleMIDIEndPoint ControlEndPoint() const;

    void AddClockSample(ULONGLONG remote, ULONGLONG local);
    // The peer's time-stamp units per second, 0 without an estimate.
    ULONGLONG EstimatedRate() const;

private:
    friend class CAppleMIDI_ParticipantRef;
    friend class CAppleMIDI_ParticipantTable;
    void Reset();
    void Release();

    std::atomic<DWORD> m_ui32References{0};
};

// A counted reference to a record of a table.
class CAppleMIDI_ParticipantRef {
public:
    CAppleMIDI_ParticipantRef() = default;
    CAppleMIDI_ParticipantRef(const CAppleMIDI_ParticipantRef& other) : m_p(other.m_p) { Acquire(); }
    CAppleMIDI_ParticipantRef(CAppleMIDI_ParticipantRef&& other) noexcept : m_p(other.m_p) {
        other.m_p = nullptr;
    }
    CAppleMIDI_ParticipantRef& operator=(CAppleMIDI_ParticipantRef other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CAppleMIDI_ParticipantRef() { reset(); }

    void reset();
    CAppleMIDI_Participant* get() const { return m_p; }
    CAppleMIDI_Participant* operator->() const { return m_p; }
    CAppleMIDI_Participant& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const CAppleMIDI_ParticipantRef& other) const { return m_p == other.m_p; }

private:
    friend class CAppleMIDI_ParticipantTable;
    explicit CAppleMIDI_ParticipantRef(CAppleMIDI_Participant* p) : m_p(p) { Acquire(); }
    void Acquire() {
        if (m_p) m_p->m_ui32References.fetch_add(1, std::memory_order_relaxed);
    }
    CAppleMIDI_Participant* m_p = nullptr;
};

class CAppleMIDI_ParticipantTable {
public:
    explicit CAppleMIDI_ParticipantTable(DWORD size);
    CAppleMIDI_ParticipantTable(const CAppleMIDI_ParticipantTable&) = delete;
    CAppleMIDI_ParticipantTable& operator=(const CAppleMIDI_ParticipantTable&) = delete;

    // A cleared record for a peer at `endPoint`; empty when every record is in use. Prints the
    // record's construction message.
    CAppleMIDI_ParticipantRef Create(const AppleMIDIEndPoint& endPoint);
    DWORD Size() const { return m_ui32Size; }
    DWORD InUse() const;

private:
    friend class CAppleMIDI_Participant;
    const DWORD m_ui32Size;
    std::unique_ptr<CAppleMIDI_Participant[]> m_pRecords;
};
