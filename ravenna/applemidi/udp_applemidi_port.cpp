/*
 * Carries AppleMIDI sessions over two UDP sockets driven by a Boost.Asio I/O context. Init opens
 * and binds both sockets and starts one receive on each; a finished receive hands its datagram to
 * the protocol base class and then starts the next. The base class sends through SendPacket and
 * asks for delayed invitations through ScheduleInvitation. Pending handlers hold weak pointers, so
 * they do not keep the port alive. One non-recursive mutex guards the sockets and the invitation
 * timer.
 */
#include "ravenna/applemidi/udp_applemidi_port.h"

#include <cstdio>
#include <ctime>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "platform/sdk/tools/cloexec.h"
#include "ravenna/applemidi/mtc_print.h"

namespace asio = boost::asio;
using asio::ip::udp;

// The node's console messages, after its source-location prefix, flushed at once.
#define NODE_CONSOLE(format, ...)                                                    \
    do {                                                                             \
        std::printf("In %s, line %i: " format, applemidi_detail::BaseName(__FILE__), \
                    __LINE__ __VA_OPT__(, ) __VA_ARGS__);                            \
        std::fflush(stdout);                                                         \
    } while (0)

ULONGLONG CMonotonicMIDITime::GetTimeStamp() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const ULONGLONG ms =
        static_cast<ULONGLONG>(t.tv_sec) * 1000u + static_cast<ULONGLONG>(t.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits: at 5 s, 5,000,000,000 becomes 705,032,704.
    return static_cast<DWORD>(ms * 1000000u);
}

// The handlers rely on weak_from_this, which needs an owning shared_ptr, so the constructor is
// private and objects are made here.
std::shared_ptr<CBoost_AppleMIDIPort> CBoost_AppleMIDIPort::Create(
    asio::io_context& io, BYTE portId, CMIDIPort_transport_callback* user,
    CMIDIPort_timestamp_callback* timeSource) {
    return std::shared_ptr<CBoost_AppleMIDIPort>(
        new CBoost_AppleMIDIPort(io, portId, user, timeSource));
}

CBoost_AppleMIDIPort::CBoost_AppleMIDIPort(asio::io_context& io, BYTE portId,
                                           CMIDIPort_transport_callback* user,
                                           CMIDIPort_timestamp_callback* timeSource)
    : CAppleMIDIPort(portId, user, timeSource),
      m_IO(io),
      m_Sockets{udp::socket(io), udp::socket(io)},
      m_InvitationTimer(io) {
    RestrictInvitations(true);
}

CBoost_AppleMIDIPort::~CBoost_AppleMIDIPort() {
    CloseSockets();
}

bool CBoost_AppleMIDIPort::Init(DWORD localAddress, WORD basePort, const char* sessionName) {
    if (IsInitialized()) return false;
    CAppleMIDIPort::Init(0, localAddress, basePort, sessionName);
    bool failed = false;
    {
        // StartReceive and SendPacket take this same mutex, so it must be released before
        // receiving starts or the base class is torn down.
        std::lock_guard lock(m_SocketLock);
        for (BYTE i = 0; i < 2 && !failed; ++i) {
            boost::system::error_code error;
            tools::open_cloexec(m_Sockets[i], udp::v4(), error);
            if (!error) m_Sockets[i].set_option(asio::socket_base::reuse_address(true), error);
            // With basePort 0 the system picks a port for each socket separately, so the two need
            // not be consecutive; BoundPort tells which were given.
            if (!error)
                m_Sockets[i].bind(
                    udp::endpoint(asio::ip::address_v4(localAddress),
                                  static_cast<unsigned short>(basePort == 0 ? 0 : basePort + i)),
                    error);
            if (error) {
                NODE_CONSOLE("CBoost_AppleMIDIPort::Init() error: %s \n", error.message().c_str());
                for (auto& s : m_Sockets) {
                    boost::system::error_code ignored;
                    s.close(ignored);
                }
                failed = true;
            }
        }
    }
    if (failed) {
        // Undoes the base class Init above, so that a later Init is not refused as already
        // initialised.
        CAppleMIDIPort::Destroy();
        return false;
    }
    StartReceive(0);
    StartReceive(1);
    return true;
}

// Gives 0 when the socket has no local endpoint, for example after it was closed.
WORD CBoost_AppleMIDIPort::BoundPort(BYTE index) const {
    std::lock_guard lock(m_SocketLock);
    boost::system::error_code error;
    const udp::endpoint e = m_Sockets[index & 1].local_endpoint(error);
    return error ? 0 : e.port();
}

// One receive at a time is pending per socket, because m_Buffers[index] and m_Senders[index] are
// filled in place by it.
void CBoost_AppleMIDIPort::StartReceive(BYTE index) {
    std::lock_guard lock(m_SocketLock);
    if (!m_Sockets[index].is_open()) return;
    std::weak_ptr<CBoost_AppleMIDIPort> weak = weak_from_this();
    m_Sockets[index].async_receive_from(
        asio::buffer(m_Buffers[index]), m_Senders[index],
        [weak, index](const boost::system::error_code& error, std::size_t bytes) {
            if (auto self = weak.lock()) self->HandleReceive(index, error, bytes);
        });
}

void CBoost_AppleMIDIPort::HandleReceive(BYTE index, const boost::system::error_code& error,
                                         std::size_t bytes) {
    if (error) {
        // Closing a socket completes its pending receive with operation_aborted, which is the
        // normal end and is not reported.
        if (error != asio::error::operation_aborted)
            NODE_CONSOLE("CBoost_AppleMIDIPort::handle_receive_from error: %s (%d)\n",
                         error.message().c_str(), error.value());
        return;
    }
    AppleMIDIEndPoint sender;
    if (m_Senders[index].address().is_v4()) {
        sender.m_ui32IP = m_Senders[index].address().to_v4().to_uint();
        sender.m_ui16Port = m_Senders[index].port();
        // An exception from packet handling stops here; otherwise it would leave through the I/O
        // context's run call and the next receive would not be started.
        try {
            ProcessPacket(index, sender, m_Buffers[index], static_cast<DWORD>(bytes));
        } catch (...) {
            NODE_CONSOLE("CBoost_AppleMIDIPort::ReceivePacket() exception\n");
        }
    }
    // Restarted only after the datagram has been handled, since the new receive writes into the
    // same buffer.
    StartReceive(index);
}

bool CBoost_AppleMIDIPort::SendPacket(BYTE index, const AppleMIDIEndPoint* endPoint,
                                      const BYTE* bytes, WORD length) {
    if (index > 1 || endPoint == nullptr) return false;
    const udp::endpoint to(asio::ip::address_v4(endPoint->m_ui32IP), endPoint->m_ui16Port);
    boost::system::error_code error;
    std::size_t sent;
    {
        std::lock_guard lock(m_SocketLock);
        sent = m_Sockets[index].send_to(asio::buffer(bytes, length), to, 0, error);
    }
    if (error) {
        NODE_CONSOLE("CBoost_AppleMIDIPort::SendPacket error: %s (%d)\n", error.message().c_str(),
                     error.value());
        return false;
    }
    return sent == length;
}

void CBoost_AppleMIDIPort::GetMAC(BYTE out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
}

// Setting a new expiry cancels a wait still pending, whose handler then sees an error and returns.
// So the latest delay replaces an earlier one.
void CBoost_AppleMIDIPort::ScheduleInvitation(DWORD delayMs) {
    std::weak_ptr<CBoost_AppleMIDIPort> weak = weak_from_this();
    std::lock_guard lock(m_SocketLock);
    m_InvitationTimer.expires_after(std::chrono::milliseconds(delayMs));
    m_InvitationTimer.async_wait([weak](const boost::system::error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) self->SendPendingInvitations();
    });
}

BYTE CBoost_AppleMIDIPort::Destroy() {
    if (!IsInitialized()) return 0;
    // The base class goes down first, while the sockets are still open for whatever it sends
    // through SendPacket.
    const BYTE result = CAppleMIDIPort::Destroy();
    CloseSockets();
    return result;
}

// Reached from both Destroy and the destructor; a second call finds the sockets closed and skips
// them.
void CBoost_AppleMIDIPort::CloseSockets() {
    std::lock_guard lock(m_SocketLock);
    m_InvitationTimer.cancel();
    for (unsigned i = 0; i < 2; ++i) {
        if (!m_Sockets[i].is_open()) continue;
        boost::system::error_code error;
        m_Sockets[i].close(error);
        if (error)
            NODE_CONSOLE("CBoost_AppleMIDIPort::Destroy Close Socket(%u) error: %s (%d)\n", i,
                         error.message().c_str(), error.value());
    }
}
