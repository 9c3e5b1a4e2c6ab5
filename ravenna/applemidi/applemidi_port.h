#pragma once
// One AppleMIDI endpoint: the session protocol with its participants (invitations, clock
// synchronisation, receiver feedback, crossed invitations, stale participants) and RTP-MIDI in
// both directions, with an outgoing list that MIDI can be gathered in over a burst. How
// packets leave and how the two locks are taken is the deriving port's.
//
// Received packets arrive on the network receive path, Service on the timecode timer thread,
// the guest operations on the thread that serves device commands. The port lock guards the
// participant list, the participants' fields and the 64-bit clock; the burst lock the outgoing
// list. The list is sent with the port lock taken inside the burst lock, never the other way.
// Nothing is allocated after construction: participants come from a fixed table.

#include <random>

#include "platform/core/types.h"
#include "ravenna/applemidi/applemidi_participant.h"
#include "ravenna/applemidi/midi_callbacks.h"

class CAppleMIDIPort {
public:
    // Participants one port holds at once; an invitation beyond them is refused.
    static constexpr DWORD kMaxParticipants = 16;
    // Longest port name sent, in bytes.
    static constexpr DWORD kMaxNameLength = CAppleMIDI_Participant::kMaxNameLength;
    static constexpr DWORD kListBufferSize = 1012;
    // The most one MIDI message may hold: what fits behind the two-byte list header.
    static constexpr DWORD kMaxMessageLength = kListBufferSize - 2;
    static constexpr DWORD kMessageTooLong = 768;
    static constexpr DWORD kSysExBufferSize = 8192;
    // Every port of this system sends it; a peer that sends it is of this system and stamps
    // in nanoseconds (other peers in 100 us units).
    static constexpr DWORD kSystemSSRC = 0x7A52A11Du;

    enum PortType : BYTE { kLTCInput = 0, kReference = 1, kLTCOutput = 2 };

    CAppleMIDIPort(BYTE portType, CMIDIPort_transport_callback* user,
                   CMIDIPort_timestamp_callback* timeSource);
    virtual ~CAppleMIDIPort();
    CAppleMIDIPort(const CAppleMIDIPort&) = delete;
    CAppleMIDIPort& operator=(const CAppleMIDIPort&) = delete;

    virtual BYTE Init(BYTE dscp, DWORD ip, WORD port, const char* name);
    virtual BYTE Destroy();
    virtual void LockBurst() = 0;
    virtual void UnlockBurst() = 0;
    virtual bool SendPacket(BYTE index, const AppleMIDIEndPoint* endPoint, const BYTE* bytes,
                            WORD length) = 0;
    virtual void GetMAC(BYTE out[6]) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Asks for SendPendingInvitations after `delayMs`, without the port lock held. Without a
    // timer of the deriving port the next Service sends them.
    virtual void ScheduleInvitation(DWORD delayMs) { (void)delayMs; }

    // Payload of a UDP packet to the control (index 0) or data port (1) from `endPoint`.
    // Non-zero when taken.
    DWORD DispatchPayload(BYTE index, const AppleMIDIEndPoint& endPoint, const BYTE* payload,
                          DWORD length);
    BYTE ProcessAppleMIDIPacket(BYTE index, const AppleMIDIEndPoint& endPoint,
                                const BYTE* packet, DWORD length);
    BYTE ProcessRTPMIDIPacket(BYTE index, const AppleMIDIEndPoint& endPoint, const BYTE* packet,
                              DWORD length);
    bool ParseCommandSection(const BYTE* section, DWORD length, DWORD timeStamp,
                             ULONGLONG unitsPerSecond);

    DWORD AddToRTPMIDIList(const BYTE* bytes, DWORD length, DWORD timeStamp);
    bool BeginRTPMIDIListBurst();
    bool EndRTPMIDIListBurst(DWORD timeStamp);
    DWORD FlushRTPMIDIList(DWORD timeStamp);
    bool SendRTPMIDIList(const BYTE* section, DWORD size, DWORD timeStamp);

    bool AddGuest(const AppleMIDIEndPoint& endPoint);
    bool RemoveGuest(const AppleMIDIEndPoint& endPoint);
    bool IsGuestSynchronized(const AppleMIDIEndPoint& endPoint);
    bool IsAnyGuestSynchronized();
    bool IsParticipant(const AppleMIDIEndPoint& endPoint);
    // False with no participants.
    bool AreAllParticipantsSynchronized();
    // Once restricted, invitations are taken only from allowed hosts; AddGuest allows its
    // guest's host. False when the allow list is full.
    void RestrictInvitations(bool restrict);
    bool AllowInvitationsFrom(DWORD ip);
    // Sends the invitations made anew after crossed equal tokens.
    void SendPendingInvitations();
    BYTE RemoveAllParticipants();
    bool SendInvitation(BYTE index, const CAppleMIDI_Participant& participant);
    bool SendBye(const CAppleMIDI_Participant& participant);
    void Service(ULONGLONG milliseconds);

    CAppleMIDI_ParticipantRef FindByEndPoint(const AppleMIDIEndPoint& endPoint);
    CAppleMIDI_ParticipantRef FindByToken(DWORD token);
    bool AddParticipant(const CAppleMIDI_ParticipantRef& participant);
    void RemoveParticipant(const CAppleMIDI_ParticipantRef& participant);
    void UpdateClock();

    bool IsInitialized() const { return m_bInitialized != 0; }
    BYTE PortType() const { return m_ui8PortType; }
    DWORD Address() const { return m_ui32IP; }
    WORD ControlPort() const { return m_ui16ControlPort; }
    const char* Name() const { return m_szName; }
    DWORD NextInitiatorToken() const { return m_ui32NextToken; }
    WORD OutgoingSequenceNumber() const { return m_ui16SequenceNumber; }
    ULONGLONG Clock() const { return m_ui64Clock; }
    // A copy of the list under the port lock, for inspection; the count.
    DWORD Participants(CAppleMIDI_ParticipantRef* out, DWORD capacity);

protected:
    class PortLock {
    public:
        explicit PortLock(CAppleMIDIPort& port) : m_port(port) { m_port.Lock(); }
        ~PortLock() { m_port.Unlock(); }
        PortLock(const PortLock&) = delete;
        PortLock& operator=(const PortLock&) = delete;

    private:
        CAppleMIDIPort& m_port;
    };
    class BurstLock {
    public:
        explicit BurstLock(CAppleMIDIPort& port) : m_port(port) { m_port.LockBurst(); }
        ~BurstLock() { m_port.UnlockBurst(); }
        BurstLock(const BurstLock&) = delete;
        BurstLock& operator=(const BurstLock&) = delete;

    private:
        CAppleMIDIPort& m_port;
    };

private:
    void RemoveGhosts(const AppleMIDIEndPoint& endPoint, DWORD token);
    bool IsAllowed(DWORD ip) const;
    // The 64-bit clock extended to the current reading, the reading not stored.
    ULONGLONG ClockNow();
    void DrawToken(DWORD seed);
    CAppleMIDI_ParticipantRef CreateGuest(const AppleMIDIEndPoint& endPoint);
    void SendClockSync0(const CAppleMIDI_Participant& participant, const BYTE* ck);

    CMIDIPort_transport_callback* const m_pUser;
    CMIDIPort_timestamp_callback* const m_pTimeSource;
    BYTE m_aui8List[kListBufferSize] = {};
    WORD m_ui16ListPosition = 2;
    DWORD m_ui32BurstCount = 0;
    ULONGLONG m_ui64ServiceTime = 0;
    ULONGLONG m_ui64LastFeedbackTime = 0;
    ULONGLONG m_ui64LastClockSyncTime = 0;
    ULONGLONG m_ui64LastInvitationTime = 0;
    BYTE m_bInitialized = 0;
    const BYTE m_ui8PortType;
    DWORD m_ui32IP = 0;
    WORD m_ui16ControlPort = 0;
    char m_szName[kMaxNameLength + 1] = {};
    const DWORD m_ui32SSRC = kSystemSSRC;
    WORD m_ui16SequenceNumber = 0;
    DWORD m_ui32NextToken = 0;
    DWORD m_ui32LastReading = 0;
    ULONGLONG m_ui64Clock = 0;
    std::minstd_rand m_Random;

    BYTE m_bRestricted = 0;
    DWORD m_aui32Allowed[kMaxParticipants] = {};
    DWORD m_ui32AllowedCount = 0;

    CAppleMIDI_ParticipantTable m_Table{kMaxParticipants};
    CAppleMIDI_ParticipantRef m_List[kMaxParticipants];
    DWORD m_ui32ListCount = 0;

    // Received SysEx, on the receive path only.
    BYTE m_aui8SysEx[kSysExBufferSize] = {};
};
