#include "ravenna/applemidi/applemidi_port.h"

#include <chrono>
#include <cstring>

#include "ravenna/applemidi/applemidi_session.h"
#include "ravenna/applemidi/mtc_print.h"

using namespace applemidi;

namespace {
constexpr ULONGLONG kFeedbackIntervalMs = 1000;
constexpr ULONGLONG kClockSyncIntervalMs = 10000;
constexpr ULONGLONG kInvitationIntervalMs = 1000;
constexpr ULONGLONG kNanosecondsPerSecond = 1000000000;
constexpr ULONGLONG kNanosecondsPer100us = 100000;
constexpr DWORD kRTPHeaderLength = 12;
constexpr BYTE kRTPPayloadType = 0x61;
// A session command with the longest name.
constexpr DWORD kSessionBufferSize = kSessionHeaderLength + CAppleMIDIPort::kMaxNameLength + 1;
}  // namespace

CAppleMIDIPort::CAppleMIDIPort(BYTE portType, CMIDIPort_transport_callback* user,
                               CMIDIPort_timestamp_callback* timeSource)
    : m_pUser(user), m_pTimeSource(timeSource), m_ui8PortType(portType) {
    m_Random.seed(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    m_ui32NextToken = static_cast<DWORD>(m_Random());
}

CAppleMIDIPort::~CAppleMIDIPort() = default;

BYTE CAppleMIDIPort::Init(BYTE, DWORD ip, WORD port, const char* name) {
    m_ui16ControlPort = port;
    m_ui32IP = ip;
    DWORD n = 0;
    if (name) {
        while (n < kMaxNameLength && name[n] != 0) ++n;
        std::memcpy(m_szName, name, n);
    }
    m_szName[n] = 0;
    m_ui64ServiceTime = 0;
    m_ui64LastFeedbackTime = 0;
    m_ui64LastClockSyncTime = 0;
    m_ui16SequenceNumber = 0;
    m_ui32LastReading = 0;
    m_ui64Clock = 0;
    m_bInitialized = 1;
    return 1;
}

BYTE CAppleMIDIPort::Destroy() {
    const BYTE result = RemoveAllParticipants();
    m_bInitialized = 0;
    return result;
}

DWORD CAppleMIDIPort::DispatchPayload(BYTE index, const AppleMIDIEndPoint& endPoint,
                                      const BYTE* payload, DWORD length) {
    if (IsCommandPacket(payload, length))
        return ProcessAppleMIDIPacket(index, endPoint, payload, length);
    return ProcessRTPMIDIPacket(index, endPoint, payload, length);
}

// ---------------------------------------------------------------------------------------------
// Session commands.

BYTE CAppleMIDIPort::ProcessAppleMIDIPacket(BYTE index, const AppleMIDIEndPoint& endPoint,
                                            const BYTE* packet, DWORD length) {
    if (!m_bInitialized) {
        APPLEMIDI_PRINT("ProcessAppleMIDIPacket: not yet initialized!!!!!!!!!!!!!!\n");
        return 0;
    }
    if (!IsCommandPacket(packet, length)) return 1;
    const WORD command = CommandOf(packet);

    if (command == kClockSync) {
        ClockSync ck;
        if (!ParseClockSync(packet, length, &ck)) return 1;
        PortLock lock(*this);
        CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint);
        if (!p) return 1;
        p->m_ui8LastCKCount = ck.count;
        // Either side of a session may start a synchronisation: a CK0 is answered whoever
        // invited, a CK1 only when it answers ours. A peer we invited that synchronises too
        // would otherwise never count the session as synchronised.
        const bool answer = ck.count == 0 || (!p->m_bRemoteInitiator && ck.count == 1);
        if (!answer) return 1;
        const ULONGLONG local = ClockNow();
        if (p->m_bSynchronized) p->AddClockSample(ck.timeStamps[ck.count], local);
        // The answer is the packet with our SSRC, the next count and our time in its slot.
        BYTE reply[kClockSyncLength];
        std::memcpy(reply, packet, sizeof reply);
        WriteU32(reply + 4, m_ui32SSRC);
        reply[8] = static_cast<BYTE>(ck.count + 1);
        reply[9] = reply[10] = reply[11] = 0;
        const ULONGLONG stamp = p->m_ui32SSRC == kSystemSSRC ? local : local / kNanosecondsPer100us;
        WriteU64(reply + 12 + 8 * (ck.count + 1), stamp);
        SendPacket(index, &endPoint, reply, static_cast<WORD>(sizeof reply));
        p->m_bSynchronized = 1;
        return 1;
    }

    SessionCommand in;
    if (!ParseSessionCommand(packet, length, &in)) return 1;

    if (command == kInvitation) {
        BYTE answer[kSessionBufferSize];
        WORD answerCommand = kInvitationAccepted;
        bool connected = false;
        bool reinvite = false;
        {
            PortLock lock(*this);
            bool decided = false;
            if (!IsAllowed(endPoint.m_ui32IP)) {
                // The session protocol has no authentication: only the hosts the owner
                // invites may join.
                APPLEMIDI_PRINT("Invitation refused: %d.%d.%d.%d is not allowed\n",
                                static_cast<int>(endPoint.m_ui32IP >> 24),
                                static_cast<int>((endPoint.m_ui32IP >> 16) & 0xFF),
                                static_cast<int>((endPoint.m_ui32IP >> 8) & 0xFF),
                                static_cast<int>(endPoint.m_ui32IP & 0xFF));
                answerCommand = kInvitationRejected;
                decided = true;
            } else if (CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint)) {
                if (p->m_bRemoteInitiator) {
                    RemoveGhosts(endPoint, in.token);
                } else {
                    const DWORD ours = p->m_ui32InitiatorToken;
                    if (ours > in.token) {
                        answerCommand = kInvitationRejected;
                        APPLEMIDI_PRINT(
                            "Invitation refused since we are in charge of the invitation (we "
                            "have an higher initiator token)\n");
                        decided = true;
                    } else if (ours < in.token) {
                        RemoveParticipant(p);
                        APPLEMIDI_PRINT(
                            "Same invitation sent but we cancel it (we have an lower initiator "
                            "token)\n");
                    } else {
                        // Both drew the same token. Refused at once; our own invitation goes
                        // out anew, with a token drawn from the sender's seed, after a short
                        // random delay on the deriving port's timer (or at the next service):
                        // nothing waits on the receive path, nothing waits holding the lock.
                        answerCommand = kInvitationRejected;
                        APPLEMIDI_PRINT(
                            "Invitation refused since two same token are used at the same time "
                            "!!!\n");
                        RemoveParticipant(p);
                        DrawToken(static_cast<DWORD>(endPoint.m_ui16Port) + endPoint.m_ui32IP);
                        if (CAppleMIDI_ParticipantRef guest = CreateGuest(endPoint)) {
                            guest->m_bInvitationPending = 1;
                            AddParticipant(guest);
                            reinvite = true;
                            DrawToken(static_cast<DWORD>(guest->m_ui16ControlPort) + guest->m_ui32IP);
                        }
                        decided = true;
                    }
                }
            }
            if (!decided) {
                CAppleMIDI_ParticipantRef p = FindByToken(in.token);
                if (p && p->m_ui32IP != endPoint.m_ui32IP) {
                    // Another host's token: the session is not the sender's to join.
                    answerCommand = kInvitationRejected;
                } else if (!p) {
                    APPLEMIDI_PRINT("Invitation 1/2 accepted token = %u port = %u\n", in.token,
                                    static_cast<unsigned>(endPoint.m_ui16Port));
                    CAppleMIDI_ParticipantRef created = m_Table.Create(endPoint);
                    if (!created) {
                        APPLEMIDI_PRINT("Invitation refused: no room for another participant\n");
                        answerCommand = kInvitationRejected;
                    } else {
                        created->m_bRemoteInitiator = 1;
                        created->m_ui32InitiatorToken = in.token;
                        created->m_ui32SSRC = in.ssrc;
                        if (in.name) created->SetName(in.name, in.nameSpace);
                        AddParticipant(created);
                    }
                } else {
                    if (p->m_bRemoteInitiator)
                        APPLEMIDI_PRINT("Invitation 2/2 accepted token = %u port = %u\n", in.token,
                                        static_cast<unsigned>(endPoint.m_ui16Port));
                    else
                        APPLEMIDI_PRINT("Invitation from a non initiator Participant!!; port = %u\n",
                                        static_cast<unsigned>(endPoint.m_ui16Port));
                    if (p->m_ui16DataPort == 0 && endPoint.m_ui16Port != p->m_ui16ControlPort) {
                        p->m_ui16DataPort = endPoint.m_ui16Port;
                        APPLEMIDI_PRINT("SetSecondPort Ports = %u,%u\n",
                                        static_cast<unsigned>(p->m_ui16ControlPort),
                                        static_cast<unsigned>(p->m_ui16DataPort));
                        p->m_bSynchronized = 1;
                    }
                    connected = true;
                }
            }
        }
        if (connected && m_pUser) m_pUser->ParticipantConnected();
        const DWORD n = WriteSessionCommand(answer, sizeof answer, answerCommand, in.token,
                                            m_ui32SSRC, m_szName);
        SendPacket(index, &endPoint, answer, static_cast<WORD>(n));
        if (reinvite) ScheduleInvitation(static_cast<DWORD>(m_Random() % 20));
        return 1;
    }

    if (command == kInvitationAccepted) {
        PortLock lock(*this);
        CAppleMIDI_ParticipantRef p = FindByToken(in.token);
        // Only the invited host may accept.
        if (!p || p->m_ui32IP != endPoint.m_ui32IP) return 1;
        p->m_ui32SSRC = in.ssrc;
        if (p->m_ui16DataPort == 0 && endPoint.m_ui16Port != p->m_ui16ControlPort) {
            APPLEMIDI_PRINT("APPLEMIDI_COMMAND_INVITATION_ACCEPTED port = %u\n",
                            static_cast<unsigned>(endPoint.m_ui16Port));
            p->m_ui16DataPort = endPoint.m_ui16Port;
            APPLEMIDI_PRINT("SetSecondPort Ports = %u,%u\n",
                            static_cast<unsigned>(p->m_ui16ControlPort),
                            static_cast<unsigned>(p->m_ui16DataPort));
        }
        if (in.name) p->SetName(in.name, in.nameSpace);
        if (index == 0) {
            SendInvitation(1, *p);
            p->m_bControlAccepted = 1;
        } else {
            p->m_bSynchronized = 1;
            p->m_bDataAccepted = 1;
        }
        p->m_bJustAccepted = index == 1;
        return 1;
    }

    if (command == kInvitationRejected) {
        if (CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint)) RemoveParticipant(p);
        return 1;
    }

    // BY
    if (CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint)) {
        RemoveParticipant(p);
        if (m_pUser) m_pUser->ParticipantDisconnected();
    }
    return 1;
}

void CAppleMIDIPort::RemoveGhosts(const AppleMIDIEndPoint& endPoint, DWORD token) {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32ListCount;) {
        CAppleMIDI_Participant& p = *m_List[i];
        const bool samePort = p.m_ui16ControlPort == endPoint.m_ui16Port ||
                              (p.m_ui16DataPort != 0 && p.m_ui16DataPort == endPoint.m_ui16Port);
        if (p.m_ui32IP == endPoint.m_ui32IP && samePort && p.m_ui32InitiatorToken != token) {
            APPLEMIDI_PRINT("Gost participant with token = %u and address = %u removed\n",
                            p.m_ui32InitiatorToken, p.m_ui32IP);
            RemoveParticipant(m_List[i]);
            continue;
        }
        ++i;
    }
}

// ---------------------------------------------------------------------------------------------
// Guests and the list.

CAppleMIDI_ParticipantRef CAppleMIDIPort::CreateGuest(const AppleMIDIEndPoint& endPoint) {
    CAppleMIDI_ParticipantRef guest = m_Table.Create(endPoint);
    if (!guest) return guest;
    guest->m_bRemoteInitiator = 0;
    guest->m_ui32InitiatorToken = m_ui32NextToken;
    guest->m_ui32SSRC = kSystemSSRC;
    std::strcpy(guest->m_szName, "Unknown");
    return guest;
}

void CAppleMIDIPort::DrawToken(DWORD seed) {
    m_Random.seed(seed);
    m_ui32NextToken = static_cast<DWORD>(m_Random());
}

bool CAppleMIDIPort::AddGuest(const AppleMIDIEndPoint& endPoint) {
    PortLock lock(*this);
    if (FindByEndPoint(endPoint)) return false;
    CAppleMIDI_ParticipantRef guest = CreateGuest(endPoint);
    if (!guest) return false;
    if (m_bRestricted) AllowInvitationsFrom(endPoint.m_ui32IP);
    AddParticipant(guest);
    const bool sent = SendInvitation(0, *guest);
    if (sent) DrawToken(static_cast<DWORD>(guest->m_ui16ControlPort) + guest->m_ui32IP);
    return sent;
}

bool CAppleMIDIPort::RemoveGuest(const AppleMIDIEndPoint& endPoint) {
    CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint);
    if (!p) return false;
    RemoveParticipant(p);
    if (p->IsOurs()) SendBye(*p);
    return true;
}

bool CAppleMIDIPort::IsGuestSynchronized(const AppleMIDIEndPoint& endPoint) {
    CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint);
    return p && p->m_bSynchronized;
}

bool CAppleMIDIPort::IsAnyGuestSynchronized() {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32ListCount; ++i)
        if (m_List[i]->m_bSynchronized) return true;
    return false;
}

bool CAppleMIDIPort::IsParticipant(const AppleMIDIEndPoint& endPoint) {
    return static_cast<bool>(FindByEndPoint(endPoint));
}

bool CAppleMIDIPort::AreAllParticipantsSynchronized() {
    PortLock lock(*this);
    if (m_ui32ListCount == 0) return false;
    for (DWORD i = 0; i < m_ui32ListCount; ++i)
        if (!m_List[i]->m_bSynchronized) return false;
    return true;
}

void CAppleMIDIPort::RestrictInvitations(bool restrict) {
    PortLock lock(*this);
    m_bRestricted = restrict ? 1 : 0;
}

bool CAppleMIDIPort::AllowInvitationsFrom(DWORD ip) {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32AllowedCount; ++i)
        if (m_aui32Allowed[i] == ip) return true;
    if (m_ui32AllowedCount >= kMaxParticipants) return false;
    m_aui32Allowed[m_ui32AllowedCount++] = ip;
    return true;
}

bool CAppleMIDIPort::IsAllowed(DWORD ip) const {
    if (!m_bRestricted) return true;
    for (DWORD i = 0; i < m_ui32AllowedCount; ++i)
        if (m_aui32Allowed[i] == ip) return true;
    return false;
}

void CAppleMIDIPort::SendPendingInvitations() {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32ListCount; ++i) {
        CAppleMIDI_Participant& p = *m_List[i];
        if (p.IsOurs() && p.m_bInvitationPending) {
            p.m_bInvitationPending = 0;
            SendInvitation(0, p);
        }
    }
}

BYTE CAppleMIDIPort::RemoveAllParticipants() {
    PortLock lock(*this);
    while (m_ui32ListCount > 0) {
        CAppleMIDI_ParticipantRef last = m_List[m_ui32ListCount - 1];
        SendBye(*last);
        RemoveParticipant(last);
    }
    return 1;
}

bool CAppleMIDIPort::SendInvitation(BYTE index, const CAppleMIDI_Participant& participant) {
    BYTE packet[kSessionBufferSize];
    const DWORD n = WriteSessionCommand(packet, sizeof packet, kInvitation,
                                        participant.m_ui32InitiatorToken, m_ui32SSRC, m_szName);
    AppleMIDIEndPoint to = participant.ControlEndPoint();
    to.m_ui16Port = static_cast<WORD>(to.m_ui16Port + index);
    m_ui64LastInvitationTime = m_ui64ServiceTime;
    return SendPacket(index, &to, packet, static_cast<WORD>(n));
}

bool CAppleMIDIPort::SendBye(const CAppleMIDI_Participant& participant) {
    BYTE packet[kSessionBufferSize];
    const DWORD n = WriteSessionCommand(packet, sizeof packet, kEnd,
                                        participant.m_ui32InitiatorToken, m_ui32SSRC, m_szName);
    const AppleMIDIEndPoint to = participant.ControlEndPoint();
    return SendPacket(0, &to, packet, static_cast<WORD>(n));
}

CAppleMIDI_ParticipantRef CAppleMIDIPort::FindByEndPoint(const AppleMIDIEndPoint& endPoint) {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32ListCount; ++i)
        if (m_List[i]->Matches(endPoint)) return m_List[i];
    return {};
}

CAppleMIDI_ParticipantRef CAppleMIDIPort::FindByToken(DWORD token) {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32ListCount; ++i)
        if (m_List[i]->m_ui32InitiatorToken == token) return m_List[i];
    return {};
}

bool CAppleMIDIPort::AddParticipant(const CAppleMIDI_ParticipantRef& participant) {
    PortLock lock(*this);
    if (!participant || m_ui32ListCount >= kMaxParticipants) return false;
    m_List[m_ui32ListCount++] = participant;
    return true;
}

void CAppleMIDIPort::RemoveParticipant(const CAppleMIDI_ParticipantRef& participant) {
    PortLock lock(*this);
    for (DWORD i = 0; i < m_ui32ListCount; ++i) {
        if (!(m_List[i] == participant)) continue;
        for (DWORD j = i + 1; j < m_ui32ListCount; ++j) m_List[j - 1] = std::move(m_List[j]);
        m_List[--m_ui32ListCount].reset();
        return;
    }
}

DWORD CAppleMIDIPort::Participants(CAppleMIDI_ParticipantRef* out, DWORD capacity) {
    PortLock lock(*this);
    DWORD n = 0;
    for (; n < m_ui32ListCount && n < capacity; ++n) out[n] = m_List[n];
    return m_ui32ListCount;
}

// ---------------------------------------------------------------------------------------------
// Clock and service.

void CAppleMIDIPort::UpdateClock() {
    PortLock lock(*this);
    const DWORD now = m_pTimeSource ? static_cast<DWORD>(m_pTimeSource->GetTimeStamp()) : 0;
    m_ui64Clock += static_cast<DWORD>(now - m_ui32LastReading);
    m_ui32LastReading = now;
}

ULONGLONG CAppleMIDIPort::ClockNow() {
    const DWORD now = m_pTimeSource ? static_cast<DWORD>(m_pTimeSource->GetTimeStamp()) : 0;
    return m_ui64Clock + static_cast<DWORD>(now - m_ui32LastReading);
}

void CAppleMIDIPort::SendClockSync0(const CAppleMIDI_Participant& participant, const BYTE* ck) {
    const AppleMIDIEndPoint to = participant.DataEndPoint();
    SendPacket(1, &to, ck, static_cast<WORD>(kClockSyncLength));
}

void CAppleMIDIPort::Service(ULONGLONG ms) {
    m_ui64ServiceTime = ms;

    if (ms - m_ui64LastFeedbackTime > kFeedbackIntervalMs) {
        PortLock lock(*this);
        for (DWORD i = 0; i < m_ui32ListCount; ++i) {
            CAppleMIDI_Participant& p = *m_List[i];
            if (!p.m_bSynchronized || p.m_ui16LastSeqNum == p.m_ui16LastReportedSeqNum) continue;
            BYTE rs[kReceiverFeedbackLength];
            WriteReceiverFeedback(rs, m_ui32SSRC, p.m_ui16LastSeqNum);
            const AppleMIDIEndPoint to = p.ControlEndPoint();
            SendPacket(0, &to, rs, static_cast<WORD>(sizeof rs));
            p.m_ui16LastReportedSeqNum = p.m_ui16LastSeqNum;
        }
        m_ui64LastFeedbackTime = ms;
    }

    ClockSync ck0;
    ck0.ssrc = m_ui32SSRC;
    ck0.count = 0;
    ck0.timeStamps[0] = m_pTimeSource ? static_cast<DWORD>(m_pTimeSource->GetTimeStamp()) : 0;
    BYTE ck[kClockSyncLength];
    WriteClockSync(ck, ck0);

    PortLock lock(*this);
    UpdateClock();
    SendPendingInvitations();
    if (ms - m_ui64LastClockSyncTime > kClockSyncIntervalMs) {
        for (DWORD i = 0; i < m_ui32ListCount; ++i) {
            CAppleMIDI_Participant& p = *m_List[i];
            if (!p.IsOurs()) continue;
            if (p.m_bControlAccepted && p.m_bDataAccepted) {
                if (p.m_bJustAccepted) {
                    p.m_bJustAccepted = 0;
                    SendClockSync0(p, ck);
                    continue;
                }
                if (!p.m_bSynchronized) {
                    APPLEMIDI_PRINT("Participant is no more synchronized... Send a new invitation\n");
                    p.m_bControlAccepted = 0;
                    p.m_bDataAccepted = 0;
                } else {
                    if (p.m_ui8LastCKCount == CAppleMIDI_Participant::kNoClockAnswer) {
                        p.m_bSynchronized = 0;
                        APPLEMIDI_PRINT("Participant sync packet not received... Give a second chance\n");
                    }
                    p.m_ui8LastCKCount = CAppleMIDI_Participant::kNoClockAnswer;
                    SendClockSync0(p, ck);
                    continue;
                }
            }
            if (ms - m_ui64LastInvitationTime > kInvitationIntervalMs) {
                SendInvitation(0, p);
                APPLEMIDI_PRINT("Sending an invitation\n");
            }
        }
        m_ui64LastClockSyncTime = ms;
    }
}

// ---------------------------------------------------------------------------------------------
// RTP-MIDI in.

BYTE CAppleMIDIPort::ProcessRTPMIDIPacket(BYTE index, const AppleMIDIEndPoint& endPoint,
                                          const BYTE* packet, DWORD length) {
    if (!m_bInitialized) {
        APPLEMIDI_PRINT("CAppleMIDIPort::ProcessRTPMIDIPacket: not yet initialized!!!!!!!!!!!!!!\n");
        return 0;
    }
    if (index != 1) {
        APPLEMIDI_PRINT("ProcessRTPMIDIPacket: wrong port number %u; EndPoint.GetPort() = %u\n",
                        static_cast<unsigned>(index), static_cast<unsigned>(endPoint.GetPort()));
        return 1;
    }
    if (length < kRTPHeaderLength) return 1;
    ULONGLONG unitsPerSecond = 0;
    {
        PortLock lock(*this);
        CAppleMIDI_ParticipantRef p = FindByEndPoint(endPoint);
        if (!p || !p->m_bSynchronized) {
            APPLEMIDI_PRINT("ProcessRTPMIDIPacket: participant is not synchronized !!\n");
            return 1;
        }
        if (packet[0] & 0x20) {
            APPLEMIDI_PRINT("RTP packet with padding not supported\n");
            return 0;
        }
        if ((packet[0] >> 6) != 2) {
            APPLEMIDI_PRINT("RTP packet with wrong version = 0x%x\n",
                            static_cast<unsigned>(packet[0] >> 6));
            return 0;
        }
        const WORD sequence = ReadU16(packet + 2);
        const WORD expected = static_cast<WORD>(p->m_ui16LastSeqNum + 1);
        if (sequence != expected)
            APPLEMIDI_PRINT("RTP packet with wrong SeqNum = %d should be %d\n",
                            static_cast<int>(sequence), static_cast<int>(expected));
        p->m_ui16LastSeqNum = sequence;
        unitsPerSecond = p->m_ui32SSRC == kSystemSSRC ? kNanosecondsPerSecond : p->EstimatedRate();
    }
    return ParseCommandSection(packet + kRTPHeaderLength, length - kRTPHeaderLength,
                               ReadU32(packet + 4), unitsPerSecond)
               ? 1
               : 0;
}

bool CAppleMIDIPort::ParseCommandSection(const BYTE* section, DWORD length, DWORD timeStamp,
                                         ULONGLONG unitsPerSecond) {
    if (length == 0) return false;
    DWORD listLength;
    DWORD at;
    if (section[0] & 0x80) {
        listLength = length >= 2 ? static_cast<DWORD>((section[0] & 0x0F) << 8 | section[1]) : 0;
        at = 2;
    } else {
        listLength = section[0] & 0x0F;
        at = 1;
    }
    // A header that claims more than the datagram holds: the list is not trusted at all.
    if (at > length || listLength > length - at) {
        APPLEMIDI_PRINT("RTP-MIDI list of %u bytes runs past the packet (%u bytes) and is dropped\n",
                        static_cast<unsigned>(listLength), static_cast<unsigned>(length));
        return false;
    }
    if (m_pUser) m_pUser->BeginReceivedList();
    const BYTE* list = section + at;
    DWORD i = (section[0] & 0x20) && listLength > 0 ? 1 : 0;

    bool sysExOpen = false;
    DWORD sysExCount = 0;
    while (i < listLength) {
        const BYTE b = list[i];
        if (b == 0xF0) {
            sysExOpen = true;
            sysExCount = 0;
            ++i;
        } else if (b == 0xF7) {
            if (sysExOpen && sysExCount > 3 && sysExCount < kSysExBufferSize && m_pUser)
                m_pUser->ReceiveSysEx(m_ui8PortType, m_aui8SysEx, sysExCount, timeStamp,
                                      unitsPerSecond);
            sysExOpen = false;
            ++i;
        } else if (b >= 0x80) {
            DWORD n = 0;
            if (b < 0xC0 || (b >= 0xE0 && b < 0xF0) || b == 0xF2)
                n = 2;
            else if (b < 0xE0 || b == 0xF1 || b == 0xF3)
                n = 1;
            // A command whose data bytes the list does not hold is dropped.
            if (i + 1 + n > listLength) break;
            if (m_pUser)
                m_pUser->ReceiveRTPMIDIPacket(m_ui8PortType, list + i, 1 + n, timeStamp,
                                              unitsPerSecond);
            i += 1 + n;
        } else {
            if (sysExOpen && sysExCount < kSysExBufferSize) m_aui8SysEx[sysExCount++] = b;
            ++i;
        }
    }
    if (m_pUser) m_pUser->EndReceivedList();
    return true;
}

// ---------------------------------------------------------------------------------------------
// RTP-MIDI out.

DWORD CAppleMIDIPort::AddToRTPMIDIList(const BYTE* bytes, DWORD length, DWORD timeStamp) {
    BurstLock lock(*this);
    // What does not fit behind the two-byte header is refused, never split.
    if (length > kMaxMessageLength) return kMessageTooLong;
    DWORD result = 1;
    if (m_ui32BurstCount > 0 && m_ui16ListPosition > 2) {
        if (length + 1 + m_ui16ListPosition > kListBufferSize)
            result = FlushRTPMIDIList(timeStamp);
        else
            m_aui8List[m_ui16ListPosition++] = 0x00;  // delta time
    }
    std::memcpy(m_aui8List + m_ui16ListPosition, bytes, length);
    m_ui16ListPosition = static_cast<WORD>(m_ui16ListPosition + length);
    if (m_ui32BurstCount == 0) result = FlushRTPMIDIList(timeStamp);
    return result;
}

bool CAppleMIDIPort::BeginRTPMIDIListBurst() {
    BurstLock lock(*this);
    if (++m_ui32BurstCount == 1) {
        m_aui8List[0] = m_aui8List[1] = 0;
        m_ui16ListPosition = 2;
    }
    return true;
}

bool CAppleMIDIPort::EndRTPMIDIListBurst(DWORD timeStamp) {
    BurstLock lock(*this);
    if (m_ui32BurstCount == 0) {
        APPLEMIDI_PRINT("EndRTPMIDIListBurst: error Burst wasn't started\n");
        return false;
    }
    if (m_ui32BurstCount-- == 1) FlushRTPMIDIList(timeStamp);
    return true;
}

DWORD CAppleMIDIPort::FlushRTPMIDIList(DWORD timeStamp) {
    BurstLock lock(*this);
    if (m_ui16ListPosition <= 2) return 1;
    const DWORD L = m_ui16ListPosition - 2u;
    bool sent;
    if (L < 16) {
        m_aui8List[1] = static_cast<BYTE>(L);
        sent = SendRTPMIDIList(m_aui8List + 1, L + 1, timeStamp);
    } else {
        m_aui8List[0] = static_cast<BYTE>(0x80 | (L >> 8));
        m_aui8List[1] = static_cast<BYTE>(L & 0xFF);
        sent = SendRTPMIDIList(m_aui8List, L + 2, timeStamp);
    }
    m_aui8List[0] = m_aui8List[1] = 0;
    m_ui16ListPosition = 2;
    return sent ? 1 : 0;
}

bool CAppleMIDIPort::SendRTPMIDIList(const BYTE* section, DWORD size, DWORD timeStamp) {
    BurstLock burst(*this);
    BYTE packet[kRTPHeaderLength + kListBufferSize];
    if (size > kListBufferSize) return false;
    packet[0] = 0x80;
    packet[1] = kRTPPayloadType;
    WriteU16(packet + 2, m_ui16SequenceNumber++);
    WriteU32(packet + 8, m_ui32SSRC);
    std::memcpy(packet + kRTPHeaderLength, section, size);

    bool all = true;
    PortLock lock(*this);
    UpdateClock();
    for (DWORD i = 0; i < m_ui32ListCount; ++i) {
        CAppleMIDI_Participant& p = *m_List[i];
        if (!p.m_bSynchronized) {
            APPLEMIDI_PRINT("SendRTPMIDIList: Particpiant %s is not synchronized!!\n", p.GetName());
            all = false;
            continue;
        }
        DWORD stamp = timeStamp;
        if (p.m_ui32SSRC != kSystemSSRC) {
            // timeStamp lies before the last reading: the clock at that time, in 100 us units.
            const ULONGLONG at = m_ui64Clock - static_cast<DWORD>(m_ui32LastReading - timeStamp);
            stamp = static_cast<DWORD>(at / kNanosecondsPer100us);
        }
        WriteU32(packet + 4, stamp);
        const AppleMIDIEndPoint to = p.DataEndPoint();
        SendPacket(1, &to, packet, static_cast<WORD>(size + kRTPHeaderLength));
    }
    return all;
}
