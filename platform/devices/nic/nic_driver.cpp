/*
 * Sends and receives raw Ethernet frames through one packet socket per interface. Driver opens a
 * Card for each name and then publishes its export block through g_block, which admits one driver
 * at a time. A card's receive thread drains the socket and passes each frame through Dispatch to
 * the registered receiver. On the way out, Send and SendLentBuffer meet in SendRaw, which may wait
 * a bounded time for room. Flags and counters shared between threads are atomics; the receiver
 * pointer is guarded by receiverLock_, which is held during the callback.
 */
#include "platform/devices/nic/nic_driver.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rtx/clock.h"
#include "platform/rtx/console.h"
#include "platform/rtx/priority.h"
#include "platform/sync/critical_section.h"

namespace platform::devices::nic {
namespace {

// Points into the running Driver and is null when there is none, so a pointer taken from it must
// not be used after that driver is destroyed.
std::atomic<ExportBlock*> g_block{nullptr};

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool IsPTPEventFrame(const BYTE* frame, DWORD length) {
    // IPv4 without options, UDP, destination port 319.
    if (length < 42) return false;
    // The Ethernet header takes 14 bytes, the IPv4 header 20 and the UDP header 8, 42 in all. The
    // type 0x0800 is at 12, the version and header length at 14, the protocol at 14 + 9 = 23 (17
    // is UDP) and the destination port at 34 + 2 = 36.
    if (frame[12] != 0x08 || frame[13] != 0x00) return false;
    if (frame[14] != 0x45 || frame[23] != 17) return false;
    // The port is in network byte order: bytes 0x01 and 0x3F give 256 + 63 = 319.
    return ((frame[36] << 8) | frame[37]) == kPTPEventPort;
}

// A CLOCK_REALTIME stamp in the real-time clock's base: both clocks are read now and the
// stamp keeps its distance from now.
ULONGLONG ToClockTime(const timespec& stamp) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const LONGLONG clockNow = rtx::ClockTime();
    // The nanosecond part may be negative and the sum is still right: 5.1 s less 4.9 s is
    // 1,000,000,000 - 800,000,000 = 200,000,000 ns.
    const LONGLONG ageNs = (static_cast<LONGLONG>(now.tv_sec) - stamp.tv_sec) * 1'000'000'000 +
                           (now.tv_nsec - stamp.tv_nsec);
    // The clock counts in units of 100 ns, so a stamp 2 ms old lies 20,000 units before clockNow.
    return static_cast<ULONGLONG>(clockNow - ageNs / 100);
}

}  // namespace

std::unique_ptr<Card> Card::Open(const std::string& name, std::string* error) {
    // An early return below destroys the half-built card, and its destructor closes the
    // descriptors opened so far.
    std::unique_ptr<Card> card(new Card);
    card->name_ = name;
    // IFNAMSIZ counts the terminating zero, so the name may have at most 15 characters. A longer
    // one would be cut below and could match another interface.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        *error = "bad interface name '" + name + "'";
        return nullptr;
    }
    card->socket_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (card->socket_ < 0) {
        *error = Errno("packet socket");
        return nullptr;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(card->socket_, SIOCGIFINDEX, &request) < 0) {
        *error = Errno("interface " + name);
        return nullptr;
    }
    // The calls share one ifreq whose answers overwrite each other in a union while the name
    // stays, so each answer is copied out before the next call.
    card->ifindex_ = request.ifr_ifindex;
    if (ioctl(card->socket_, SIOCGIFHWADDR, &request) < 0) {
        *error = Errno("MAC of " + name);
        return nullptr;
    }
    std::memcpy(card->mac_.data(), request.ifr_hwaddr.sa_data, 6);
    if (ioctl(card->socket_, SIOCGIFMTU, &request) < 0) {
        *error = Errno("MTU of " + name);
        return nullptr;
    }
    // The MTU leaves out the 14 bytes of Ethernet header: 1500 gives frames of up to 1514 bytes.
    card->maxPacketSize_ = static_cast<DWORD>(request.ifr_mtu) + 14;

    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = card->ifindex_;
    // Until it is bound, a packet socket for ETH_P_ALL takes frames from every interface; the bind
    // limits it to this one.
    if (bind(card->socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        *error = Errno("bind to " + name);
        return nullptr;
    }
    // Multicast frames come in without joining each group. The membership belongs to the socket
    // and ends when that is closed.
    packet_mreq membership{};
    membership.mr_ifindex = card->ifindex_;
    membership.mr_type = PACKET_MR_ALLMULTI;
    if (setsockopt(card->socket_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership,
                   sizeof(membership)) < 0) {
        *error = Errno("all-multicast on " + name);
        return nullptr;
    }
    // Frames that come while the receive thread cannot run (the engine's process held back)
    // wait in the socket: its default room, about a tenth of a second of one stream's packets,
    // would drop the newest, which are those for the time after the hold. Room for a second
    // of 32 channels of 1 ms packets; a host that allows less gives what it allows.
    constexpr int kReceiveRoom = 8 << 20;
    // The forced form may exceed the host's limit but needs a privilege; the plain form is cut to
    // the limit. Neither failing stops the card from opening.
    if (setsockopt(card->socket_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveRoom, sizeof(int)) < 0)
        (void)setsockopt(card->socket_, SOL_SOCKET, SO_RCVBUF, &kReceiveRoom, sizeof(int));
    const int on = 1;
    // The kernel then attaches a CLOCK_REALTIME stamp to received frames, which ReceiveLoop finds
    // in the control data and Dispatch uses for PTP.
    if (setsockopt(card->socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) < 0) {
        *error = Errno("receive stamps on " + name);
        return nullptr;
    }

    // Link changes arrive as netlink messages; the flags are read again on each.
    card->linkSocket_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (card->linkSocket_ >= 0) {
        sockaddr_nl group{};
        group.nl_family = AF_NETLINK;
        group.nl_groups = RTMGRP_LINK;
        // A failure here is no error: with linkSocket_ at -1 the receive loop looks at the link by
        // time instead.
        if (bind(card->linkSocket_, reinterpret_cast<sockaddr*>(&group), sizeof(group)) < 0) {
            close(card->linkSocket_);
            card->linkSocket_ = -1;
        }
    }
    card->stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (card->stopEvent_ < 0) {
        *error = Errno("eventfd");
        return nullptr;
    }
    // Netlink reports changes and not the present state, so the flags are read once here. The
    // group is joined before this, so a change in between is not lost.
    card->RefreshLink();

    // The frame bound plus room for a VLAN tag; the transmit pool in one block.
    card->receiveBuffer_.assign(card->maxPacketSize_ + 4, 0);
    // At least the minimum frame length even for a small MTU, because SendLentBuffer pads short
    // frames in place.
    card->transmitSize_ = std::max(card->maxPacketSize_, kMinFrameLength);
    card->transmitMemory_.assign(static_cast<std::size_t>(card->transmitSize_) * kTransmitBuffers,
                                 0);

    // The thread keeps a plain pointer. The object does not move when the unique_ptr is handed to
    // the caller, and the destructor waits for the thread before the members go.
    Card* self = card.get();
    card->thread_ = Thread::Start([self] { return self->ReceiveLoop(); },
                                  ThreadOptions().Suspended().Name("tarn-nic-rx"));
    if (!card->thread_) {
        *error = "no receive thread for " + name;
        return nullptr;
    }
    // The thread was created suspended, so it has its priority before it handles its first frame.
    rtx::SetRealTimePriority(card->thread_->Ref(), kReceivePriority);
    card->thread_->Resume();
    return card;
}

Card::~Card() {
    const ULONGLONG waited = sendsWaited_.load(std::memory_order_relaxed);
    const ULONGLONG refused = sendsRefused_.load(std::memory_order_relaxed);
    // Prints nothing unless a send had to wait or was given up.
    if (waited + refused > 0) {
        const int error = lastSendError_.load(std::memory_order_relaxed);
        rtx::RtPrintf(
            "card %s: %llu sends went out after waiting for room, %llu were given up%s%s\n",
            name_.c_str(), static_cast<unsigned long long>(waited),
            static_cast<unsigned long long>(refused), refused > 0 ? ", the last: " : "",
            refused > 0 ? std::strerror(error) : "");
    }
    if (thread_) {
        const uint64_t one = 1;
        (void)!write(stopEvent_, &one, sizeof(one));
        // The thread polls and reads the descriptors closed below, so it has to end first; the
        // write to the eventfd wakes it even from a poll without a timeout.
        thread_->Wait();
    }
    for (int fd : {socket_, linkSocket_, stopEvent_}) {
        if (fd >= 0) close(fd);
    }
}

// Up means both enabled (IFF_UP) and operational (IFF_RUNNING). If the flags cannot be read, the
// link counts as down.
void Card::RefreshLink() {
    ifreq request{};
    std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    bool up = false;
    if (ioctl(socket_, SIOCGIFFLAGS, &request) == 0) {
        up = (request.ifr_flags & IFF_UP) != 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    }
    link_.store(up, std::memory_order_release);
}

DWORD Card::ReceiveLoop() {
    // A real-time thread of the audio road: what it prints (a bad packet) is handed over, never
    // waited for, and a lock it took would be counted.
    MarkLockFreeThread();
    // The netlink entry is last so that a count of 2 leaves it out when there is no such socket.
    pollfd fds[3] = {{stopEvent_, POLLIN, 0}, {socket_, POLLIN, 0}, {linkSocket_, POLLIN, 0}};
    const nfds_t count = linkSocket_ >= 0 ? 3 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + 64];
    std::array<BYTE, 4096> linkMessages{};
    for (;;) {
        // Without netlink the link is looked at every 100 ms.
        if (poll(fds, count, linkSocket_ >= 0 ? -1 : 100) < 0 && errno != EINTR) return 1;
        // The stop event is looked at before the frames, so a waiting frame does not start another
        // drain.
        if (fds[0].revents != 0) return 0;
        if (count == 3 && fds[2].revents != 0) {
            // The messages are read just to empty the socket, or poll would return again at once;
            // RefreshLink asks for the flags itself.
            while (recv(linkSocket_, linkMessages.data(), linkMessages.size(), MSG_DONTWAIT) > 0) {
            }
            RefreshLink();
        } else if (count == 2) {
            RefreshLink();
        }
        if (fds[1].revents == 0) continue;
        // Set before the first frame leaves the socket, so that a frame is always seen as
        // waiting, in the socket or in hand (see ReceiveWaiting).
        handing_.store(true, std::memory_order_seq_cst);
        // One wake-up takes frames until the socket has no more, without a poll for each.
        for (;;) {
            sockaddr_ll from{};
            iovec part{receiveBuffer_.data(), receiveBuffer_.size()};
            // Built anew for each frame because recvmsg overwrites the name and control lengths
            // with what it delivered.
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof(from);
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t length = recvmsg(socket_, &message, MSG_DONTWAIT);
            if (length <= 0) {
                // Counted before the flag is cleared, so that whoever sees handing_ dropped by
                // this store also sees the finished drain in drains_.
                drains_.fetch_add(1, std::memory_order_seq_cst);
                handing_.store(false, std::memory_order_seq_cst);
                break;
            }
            // What this host sends on the link comes back to a packet socket too.
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            // Stays null when the frame came without a stamp. Otherwise it points into the control
            // buffer and holds until the next recvmsg.
            const timespec* stamp = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
                }
            }
            // Counts the frames that came from the link, including a truncated one dropped next,
            // but not this host's own.
            received_.fetch_add(1, std::memory_order_relaxed);
            // A truncated frame (longer than the buffer) is dropped.
            if ((message.msg_flags & MSG_TRUNC) != 0) continue;
            Dispatch(receiveBuffer_.data(), static_cast<DWORD>(length), stamp);
        }
    }
}

bool Card::ReceiveWaiting() const {
    // The socket first: a frame taken from it after this look was not yet in it, or is still
    // in hand when the flag is read.
    int queued = 0;
    if (ioctl(socket_, FIONREAD, &queued) == 0 && queued > 0) return true;
    return handing_.load(std::memory_order_seq_cst);
}

void Card::Dispatch(const BYTE* frame, DWORD length, const timespec* stamp) {
    // Done before the check of receiveEnabled_, so PTP stamps are taken even while frames are not
    // passed on.
    if (ptpEnabled_.load(std::memory_order_acquire) && stamp != nullptr &&
        IsPTPEventFrame(frame, length)) {
        // The value is written before the flag is released; GetPTPTimeStamp reads them the other
        // way round, so a flag seen as set has a stamp behind it.
        ptpStamp_.store(ToClockTime(*stamp), std::memory_order_relaxed);
        ptpStampValid_.store(true, std::memory_order_release);
    }
    if (!receiveEnabled_.load(std::memory_order_acquire)) return;
    // Held through OnPacket, so RegisterReceiver called from another thread returns after a
    // running callback has ended, and the former receiver is not called again.
    std::lock_guard lock(receiverLock_);
    if (receiver_ == nullptr) return;
    // Marks the thread that is inside the callback, so that RegisterReceiver can tell a call made
    // from there.
    dispatchThread_.store(CurrentThreadId(), std::memory_order_relaxed);
    receiver_->OnPacket(frame, length);
    dispatchThread_.store(0, std::memory_order_relaxed);
}

bool Card::RegisterReceiver(IPacketReceiver* receiver) {
    // A relaxed read is enough: a thread finds its own id here only if it wrote it itself, inside
    // Dispatch. Taking the lock a second time on that thread could block it for good.
    if (dispatchThread_.load(std::memory_order_relaxed) == CurrentThreadId()) {
        receiver_ = receiver;  // from inside the receiver: the lock is ours already
        return true;
    }
    std::lock_guard lock(receiverLock_);
    receiver_ = receiver;
    return true;
}

bool Card::EnableReceive(bool enable) {
    // Does not wait for the receive thread: a frame already past the check in Dispatch can still
    // reach the receiver after this returns.
    receiveEnabled_.store(enable, std::memory_order_release);
    return true;
}

bool Card::SetPTPPort(bool enable, WORD port) {
    ptpPort_.store(port, std::memory_order_relaxed);
    if (!enable) ptpStampValid_.store(false, std::memory_order_relaxed);
    ptpEnabled_.store(enable, std::memory_order_release);
    return true;
}

bool Card::GetPTPTimeStamp(ULONGLONG* stamp) const {
    // Reading does not use the stamp up; until another event frame comes, repeated calls give the
    // same value.
    if (stamp == nullptr || !ptpStampValid_.load(std::memory_order_acquire)) return false;
    *stamp = ptpStamp_.load(std::memory_order_relaxed);
    return true;
}

bool Card::ReadMac(BYTE* buffer, DWORD size) const {
    if (buffer == nullptr || size < 6) return false;
    std::memcpy(buffer, mac_.data(), 6);
    return true;
}

namespace {
// Refusals that room in the socket or on the link may end.
bool WantsRoom(int error) {
    // EAGAIN tells of a full socket buffer and ENOBUFS of a full queue on the link; WaitForRoom
    // treats the two differently.
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

// Equal times are not before each other, so a deadline just reached ends the waiting. Both
// nanosecond parts must be below one second.
bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
}  // namespace

// Tries once without blocking, then again for up to *wait microseconds if the refusal may pass.
// The time spent is taken off *wait, so a caller can spread one allowance over several sends: 500
// with 180 spent leaves 320. A null or zero wait means a single try. The frame must hold at least
// the 6 bytes of its destination address, which are copied from its start.
bool Card::SendRaw(const BYTE* frame, DWORD length, DWORD* wait) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame, 6);
    const auto send = [&] {
        return sendTo_(socket_, frame, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to)) == static_cast<ssize_t>(length);
    };
    if (send()) return true;
    int error = errno;
    // The sending thread runs above the one that frees the socket's room: it sleeps for it,
    // never spins, and only as long as its caller allows.
    if (WantsRoom(error) && wait != nullptr && *wait > 0) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        timespec deadline = start;
        // Splits the microseconds into whole seconds and the rest: 1,500,000 gives 1 s and
        // 500,000,000 ns.
        deadline.tv_sec += static_cast<time_t>(*wait / 1'000'000);
        deadline.tv_nsec += static_cast<long>(*wait % 1'000'000) * 1000;
        // Carries a full second over, as Before expects: 1,300,000,000 ns become 300,000,000 ns
        // and one more second.
        if (deadline.tv_nsec >= 1'000'000'000L) {
            deadline.tv_nsec -= 1'000'000'000L;
            ++deadline.tv_sec;
        }
        bool sent = false;
        timespec now{};
        for (;;) {
            // The error of the last try chooses the kind of wait. A send follows in any case, so
            // there is a last try even when the deadline has just passed.
            WaitForRoom(error, deadline);
            sent = send();
            if (!sent) error = errno;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Ends on success, on an error that waiting cannot cure, or at the deadline.
            if (sent || !WantsRoom(error) || !Before(now, deadline)) break;
        }
        const long long spent =
            (now.tv_sec - start.tv_sec) * 1'000'000LL + (now.tv_nsec - start.tv_nsec) / 1000;
        *wait = spent >= static_cast<long long>(*wait) ? 0 : *wait - static_cast<DWORD>(spent);
        if (sent) {
            sendsWaited_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    // Reached when the frame was given up, with or without a wait; the destructor reports the
    // count and this last error.
    lastSendError_.store(error, std::memory_order_relaxed);
    sendsRefused_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void Card::WaitForRoom(int error, const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!Before(now, deadline)) return;
    // A pause of at most 100 us between tries: the socket says when it has half its room back,
    // a full queue on the link says nothing.
    constexpr long kPause = 100'000;
    // Positive here, as the deadline lies ahead. The pause is the smaller of the two, so with 40
    // us left it is 40,000 ns, and it always fits into the nanosecond field.
    long left = (deadline.tv_sec - now.tv_sec) * 1'000'000'000L + (deadline.tv_nsec - now.tv_nsec);
    const timespec pause{0, std::min(left, kPause)};
    // ppoll returns early once the socket can be written, while nanosleep sits the pause out.
    // Waking early on a signal does no harm, since SendRaw tries again and checks the time.
    if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd room{socket_, POLLOUT, 0};
        ppoll(&room, 1, &pause, nullptr);
    } else {
        nanosleep(&pause, nullptr);
    }
}

bool Card::Send(const BYTE* frame, DWORD length) {
    if (frame == nullptr || length == 0 || length > maxPacketSize_) return false;
    // A frame that is long enough goes out straight from the caller's memory. A shorter one needs
    // padding, which the caller's block may have no room for, so it is copied into a pool buffer
    // and fails when all of them are lent.
    if (length >= kMinFrameLength) return SendRaw(frame, length);
    DWORD handle = 0;
    BYTE* buffer = nullptr;
    DWORD size = 0;
    if (!LendTransmitBuffer(&handle, &buffer, &size)) return false;
    std::memcpy(buffer, frame, length);
    // Gives the buffer back whether or not the send succeeds.
    return SendLentBuffer(handle, buffer, length);
}

bool Card::LendTransmitBuffer(DWORD* handle, BYTE** buffer, DWORD* size) {
    if (handle == nullptr || buffer == nullptr) return false;
    for (DWORD i = 0; i < kTransmitBuffers; ++i) {
        bool expected = false;
        // The exchange claims the buffer in one step, so two threads cannot get the same one. Its
        // acquire pairs with the release in SendLentBuffer: the former user is done with the
        // memory before the new one writes to it. When all are taken the call fails at once and
        // does not wait.
        if (lent_[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            *handle = i;
            *buffer = transmitMemory_.data() + static_cast<std::size_t>(i) * transmitSize_;
            if (size != nullptr) *size = transmitSize_;
            return true;
        }
    }
    return false;
}

// Handle and buffer must be the pair that LendTransmitBuffer gave out and still be lent; otherwise
// the call fails and frees nothing. Past that check the buffer is given back whatever happens,
// even for a frame that is too long. A length of zero gives it back unsent and returns true.
bool Card::SendLentBuffer(DWORD handle, BYTE* buffer, DWORD length, DWORD* wait) {
    if (handle >= kTransmitBuffers ||
        buffer != transmitMemory_.data() + static_cast<std::size_t>(handle) * transmitSize_ ||
        !lent_[handle].load(std::memory_order_acquire)) {
        return false;
    }
    bool sent = true;
    if (length != 0) {
        if (length > maxPacketSize_) {
            sent = false;
        } else {
            if (length < kMinFrameLength) {
                // Zeros fill the frame up to the minimum, so that no bytes of an earlier frame go
                // out with it. The room is there because transmitSize_ is never below that
                // minimum.
                std::memset(buffer + length, 0, kMinFrameLength - length);
                length = kMinFrameLength;
            }
            sent = SendRaw(buffer, length, wait);
        }
    }
    lent_[handle].store(false, std::memory_order_release);
    return sent;
}

// The flags are read one after another while other threads may change them, so the sum is a
// momentary figure.
DWORD Card::LentBuffers() const {
    DWORD n = 0;
    for (const auto& flag : lent_) n += flag.load(std::memory_order_relaxed) ? 1 : 0;
    return n;
}

namespace {
int ConsolePrint(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut, yet the return value is the full length it would have
    // had.
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Passed as an argument and not as the format, so that percent signs in the finished text are
    // printed as they are.
    rtx::RtPrintf("%s", text);
    return n;
}
}  // namespace

// All or nothing: if one interface fails to open, the cards opened before it are closed again on
// return. An empty list gives a driver without cards.
std::unique_ptr<Driver> Driver::Start(const std::vector<std::string>& interfaces,
                                      std::string* error) {
    std::string ignored;
    // Card::Open writes its reason without testing the pointer, so it must get a valid one.
    if (error == nullptr) error = &ignored;
    std::unique_ptr<Driver> driver(new Driver);
    for (const std::string& name : interfaces) {
        auto card = Card::Open(name, error);
        if (!card) return nullptr;
        driver->cards_.push_back(std::move(card));
    }
    if (driver->cards_.size() > 255) {
        *error = "more than 255 interfaces";
        return nullptr;
    }
    driver->block_.print = &ConsolePrint;
    driver->block_.driver = driver.get();
    ExportBlock* expected = nullptr;
    // Published last, when the cards are open and the block is filled. If another driver holds the
    // place, this one is destroyed on return, and its destructor leaves the other's block alone
    // because the pointer is not its own.
    if (!g_block.compare_exchange_strong(expected, &driver->block_)) {
        *error = "a network driver runs already";
        return nullptr;
    }
    return driver;
}

// Splits at commas, trims spaces and skips empty names: "eth0, eth1,," gives eth0 and eth1.
// Without the variable the list is empty.
std::vector<std::string> Driver::InterfacesFromEnvironment() {
    std::vector<std::string> names;
    const char* value = std::getenv(kInterfacesVariable);
    if (value == nullptr) return names;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // Without a further comma the position is npos, and substr then takes all that is left,
        // the last name.
        std::string_view name = rest.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (!name.empty()) names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

std::unique_ptr<Driver> Driver::StartFromEnvironment(std::string* error) {
    return Start(InterfacesFromEnvironment(), error);
}

Driver::~Driver() {
    ExportBlock* mine = &block_;
    // Clears the pointer only if it is this driver's, and before the cards are closed, so that a
    // later OpenExportBlock does not hand out a block whose cards are going.
    g_block.compare_exchange_strong(mine, nullptr);
    cards_.clear();
}

Card* Driver::GetCard(DWORD index) const {
    return index < cards_.size() ? cards_[index].get() : nullptr;
}

// The acquire pairs with the exchange in Start: whoever gets the pointer also sees the block
// filled. Null when no driver runs.
ExportBlock* OpenExportBlock() { return g_block.load(std::memory_order_acquire); }

}  // namespace platform::devices::nic
