#pragma once
// The real-time network driver: each interface named by TARN_NIC_INTERFACES (comma-separated)
// becomes one card over an AF_PACKET socket that sees every frame of the link, multicast
// included.
//
// A card hands each received frame, on its own receive thread at real-time priority, to the
// one registered receiver. Frames go out from a pool of transmit buffers made when the card
// opens, so lending and sending never allocate; a frame shorter than the 60-byte Ethernet
// minimum is padded with zeros. PTP event frames (UDP port 319) get the software receive stamp
// of the kernel, converted to the real-time clock of platform/rtx, 100 ns units.
//
// The driver publishes its export block while it lives, as the engine reaches it by name.

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/sync/thread.h"

namespace platform::devices::nic {

// The environment variable that names the interfaces.
inline constexpr const char* kInterfacesVariable = "TARN_NIC_INTERFACES";
inline constexpr DWORD kMinFrameLength = 60;
inline constexpr DWORD kTransmitBuffers = 64;
inline constexpr WORD kPTPEventPort = 319;
// The receive thread's real-time priority: below the media clock's TIC (127) and the network
// timecode timer (126).
inline constexpr int kReceivePriority = 125;

class IPacketReceiver {
public:
    virtual ~IPacketReceiver() = default;
    // One received Ethernet frame, without its frame check sequence.
    virtual int OnPacket(const BYTE* frame, DWORD length) = 0;
};

class Card {
public:
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const std::string& Name() const { return name_; }

    // Carrier present and interface up, as last seen by the receive thread.
    bool LinkState() const { return link_.load(std::memory_order_acquire); }
    // Sends a copy of the frame (through a pooled buffer when it needs padding). False for a
    // null frame, a length of 0 or above MaxPacketSize, or a send the system refuses.
    bool Send(const BYTE* frame, DWORD length);
    // The 6-byte MAC; false when `size` is below 6.
    bool ReadMac(BYTE* buffer, DWORD size) const;
    // MTU + 14.
    DWORD MaxPacketSize() const { return maxPacketSize_; }

    // Lends a transmit buffer of MaxPacketSize bytes; false when all are lent.
    bool LendTransmitBuffer(DWORD* handle, BYTE** buffer, DWORD* size);
    // Sends `length` bytes of a lent buffer and takes it back; a length of 0 takes it back
    // unsent. False (the buffer is taken back all the same) for a length above the buffer or
    // a send the system refuses; false without taking anything back for a handle or buffer
    // that is not a lent one. A send refused for want of room (the socket's send buffer or
    // the link's queue full) is tried again as room comes, for at most `*wait` microseconds
    // (none without `wait`); `*wait` keeps what is left of it.
    bool SendLentBuffer(DWORD handle, BYTE* buffer, DWORD length, DWORD* wait = nullptr);
    DWORD LentBuffers() const;
    // Sends the system refused at first and that went out after waiting for room; sends given
    // up (refused for want of room past the wait, or for any other reason), and the error of
    // the last one.
    ULONGLONG SendsWaited() const { return sendsWaited_.load(std::memory_order_relaxed); }
    ULONGLONG SendsRefused() const { return sendsRefused_.load(std::memory_order_relaxed); }
    int LastSendError() const { return lastSendError_.load(std::memory_order_relaxed); }

    // Stamps PTP event frames while enabled; `port` is the PTP port number the engine uses.
    bool SetPTPPort(bool enable, WORD port);
    // The stamp of the last PTP event frame received; false when none came since enabling.
    bool GetPTPTimeStamp(ULONGLONG* stamp) const;

    // Null unregisters. Once it returns, the previous receiver is no longer called (unless
    // called from that receiver itself).
    bool RegisterReceiver(IPacketReceiver* receiver);
    bool EnableReceive(bool enable);

    // Frames the receive thread took from the socket.
    ULONGLONG ReceivedFrames() const { return received_.load(std::memory_order_relaxed); }
    // Frames wait in the socket, or the receive thread is handing some over.
    bool ReceiveWaiting() const;
    // Times the receive thread emptied the socket: once it moves, every frame that waited
    // before has been handed over.
    ULONGLONG ReceiveDrains() const { return drains_.load(std::memory_order_seq_cst); }

private:
    friend class Driver;
    Card() = default;
    static std::unique_ptr<Card> Open(const std::string& name, std::string* error);
    DWORD ReceiveLoop();
    void RefreshLink();
    void Dispatch(const BYTE* frame, DWORD length, const struct timespec* stamp);
    bool SendRaw(const BYTE* frame, DWORD length, DWORD* wait = nullptr);
    // Until the socket may take a frame or `deadline` (CLOCK_MONOTONIC) passes.
    void WaitForRoom(int error, const struct timespec& deadline);

    std::string name_;
    int socket_ = -1;
    int linkSocket_ = -1;  // netlink link notifications
    int stopEvent_ = -1;
    int ifindex_ = 0;
    std::array<BYTE, 6> mac_{};
    DWORD maxPacketSize_ = 0;
    std::atomic<bool> link_{false};
    std::atomic<bool> receiveEnabled_{false};
    std::atomic<bool> ptpEnabled_{false};
    std::atomic<WORD> ptpPort_{0};
    std::atomic<ULONGLONG> ptpStamp_{0};
    std::atomic<bool> ptpStampValid_{false};
    std::atomic<ULONGLONG> received_{0};
    // From the receive thread's wake on a readable socket until it found the socket empty.
    std::atomic<bool> handing_{false};
    std::atomic<ULONGLONG> drains_{0};
    std::atomic<ULONGLONG> sendsWaited_{0};
    std::atomic<ULONGLONG> sendsRefused_{0};
    std::atomic<int> lastSendError_{0};
    // The system's send call; a test puts one that refuses in its place.
    using SendFunction = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*,
                                     socklen_t);
    SendFunction sendTo_ = &::sendto;
    friend class CardTestAccess;

    std::mutex receiverLock_;
    IPacketReceiver* receiver_ = nullptr;
    std::atomic<DWORD> dispatchThread_{0};

    std::vector<BYTE> receiveBuffer_;
    std::vector<BYTE> transmitMemory_;
    DWORD transmitSize_ = 0;
    std::array<std::atomic<bool>, kTransmitBuffers> lent_{};
    std::unique_ptr<Thread> thread_;
};

class Driver;

// What the engine reaches by name: the driver's print routine and the driver.
struct ExportBlock {
    int (*print)(const char* format, ...) = nullptr;
    Driver* driver = nullptr;
};

class Driver {
public:
    // Opens the interfaces and publishes the export block (one driver per process: null with
    // the reason when one runs already or an interface cannot be opened).
    static std::unique_ptr<Driver> Start(const std::vector<std::string>& interfaces,
                                         std::string* error);
    // The interfaces of TARN_NIC_INTERFACES; an unset or empty variable gives no cards.
    static std::unique_ptr<Driver> StartFromEnvironment(std::string* error);
    static std::vector<std::string> InterfacesFromEnvironment();
    ~Driver();

    BYTE CardCount() const { return static_cast<BYTE>(cards_.size()); }
    // Null when `index` is not below the count.
    Card* GetCard(DWORD index) const;

private:
    Driver() = default;
    std::vector<std::unique_ptr<Card>> cards_;
    ExportBlock block_;
};

// The running driver's export block, or null.
ExportBlock* OpenExportBlock();

}  // namespace platform::devices::nic
