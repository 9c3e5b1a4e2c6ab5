#pragma once
// The AppleMIDI port of the network node: the session protocol and RTP-MIDI of CAppleMIDIPort
// over two UDP sockets (control port P, data port P + 1) of an I/O service the owner runs.
// Receives are asynchronous on that service; the node's owner calls Tick from the same
// service's timer. Invitations are taken only from the hosts the owner invites or allows.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>

#include "platform/core/types.h"
#include "ravenna/applemidi/applemidi_port.h"

// The node's time source: the monotonic clock in milliseconds times 1,000,000, low 32 bits
// (nanoseconds of millisecond resolution that wrap about every 4.29 s).
class CMonotonicMIDITime : public CMIDIPort_timestamp_callback {
public:
    ULONGLONG GetTimeStamp() override;
};

class CBoost_AppleMIDIPort : public CAppleMIDIPort,
                             public std::enable_shared_from_this<CBoost_AppleMIDIPort> {
public:
    static constexpr DWORD kReceiveBufferSize = 1024;

    static std::shared_ptr<CBoost_AppleMIDIPort> Create(boost::asio::io_context& io, BYTE portId,
                                                        CMIDIPort_transport_callback* user,
                                                        CMIDIPort_timestamp_callback* timeSource);
    ~CBoost_AppleMIDIPort() override;

    // Binds `localAddress` (host order) on P and P + 1 and starts receiving. On any failure
    // both sockets are closed and the port stays uninitialised.
    bool Init(DWORD localAddress, WORD basePort, const char* sessionName);
    BYTE Destroy() override;

    void LockBurst() override { m_ListLock.lock(); }
    void UnlockBurst() override { m_ListLock.unlock(); }
    bool SendPacket(BYTE index, const AppleMIDIEndPoint* endPoint, const BYTE* bytes,
                    WORD length) override;
    void GetMAC(BYTE out[6]) override;
    void Lock() override { m_ParticipantsLock.lock(); }
    void Unlock() override { m_ParticipantsLock.unlock(); }

    // One received datagram on socket `index` (0 control, 1 data).
    void ProcessPacket(BYTE index, const AppleMIDIEndPoint& sender, const BYTE* bytes,
                       DWORD length) {
        DispatchPayload(index, sender, bytes, length);
    }

    // The node's names of the session and list operations.
    bool Invite(const AppleMIDIEndPoint& endPoint) { return AddGuest(endPoint); }
    bool Disconnect(const AppleMIDIEndPoint& endPoint) { return RemoveGuest(endPoint); }
    bool IsParticipantSynchronized(const AppleMIDIEndPoint& endPoint) {
        return IsGuestSynchronized(endPoint);
    }
    void Tick(ULONGLONG milliseconds) { Service(milliseconds); }
    bool StartRTPMIDIListBurst() { return BeginRTPMIDIListBurst(); }
    bool AddRTPMIDICommand(const BYTE* bytes, WORD length, DWORD timeStamp) {
        return AddToRTPMIDIList(bytes, length, timeStamp) == 1;
    }
    // The bound data port, for owners that bind port 0.
    WORD BoundPort(BYTE index) const;

protected:
    void ScheduleInvitation(DWORD delayMs) override;

private:
    CBoost_AppleMIDIPort(boost::asio::io_context& io, BYTE portId,
                         CMIDIPort_transport_callback* user,
                         CMIDIPort_timestamp_callback* timeSource);
    void StartReceive(BYTE index);
    void HandleReceive(BYTE index, const boost::system::error_code& error, std::size_t bytes);
    void CloseSockets();

    boost::asio::io_context& m_IO;
    // Sockets are used from the I/O thread and the owner's threads: one lock serialises them.
    mutable std::mutex m_SocketLock;
    boost::asio::ip::udp::socket m_Sockets[2];
    boost::asio::ip::udp::endpoint m_Senders[2];
    BYTE m_Buffers[2][kReceiveBufferSize] = {};
    boost::asio::steady_timer m_InvitationTimer;
    std::recursive_mutex m_ListLock;
    std::recursive_mutex m_ParticipantsLock;
};
