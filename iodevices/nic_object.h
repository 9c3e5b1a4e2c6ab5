#pragma once
// One card of the real-time network driver, as the network node and its clock use it. The
// operations from LinkState to EnableReceive forward to the driver's card object; without a
// selected card they fail (false, or 0).

#include "platform/core/types.h"
#include "platform/devices/nic/nic_driver.h"

namespace iodevices {

using IPacketReceiver = platform::devices::nic::IPacketReceiver;

class CNICObject {
public:
    CNICObject() = default;
    virtual ~CNICObject() = default;
    CNICObject(const CNICObject&) = delete;
    CNICObject& operator=(const CNICObject&) = delete;

    virtual bool LinkState();
    virtual bool Send(const BYTE* frame, DWORD length);
    virtual bool ReadMac(BYTE* buffer, DWORD size);
    virtual DWORD MaxPacketSize();
    virtual bool LendTransmitBuffer(DWORD* handle, BYTE** buffer, DWORD* size);
    // A length of 0 gives the buffer back unsent. A send refused for want of room is tried
    // again as room comes, for at most `*wait` microseconds, which keeps what is left.
    virtual bool SendLentBuffer(DWORD handle, BYTE* buffer, DWORD length, DWORD* wait = nullptr);
    virtual bool SetPTPPort(bool enable, WORD port);
    // Real-time clock units, 100 ns.
    virtual bool GetPTPTimeStamp(ULONGLONG* stamp);
    // Null unregisters.
    virtual bool RegisterPacketReceiver(IPacketReceiver* receiver);
    virtual bool EnableReceive(bool enable);
    // Frames wait for the card's receive thread (in its socket or in its hands), and how many
    // times that thread emptied its socket.
    virtual bool ReceiveWaiting();
    virtual ULONGLONG ReceiveDrains();

    // False without the driver's export block, for an index not below its card count, or when
    // the driver has no card object there; otherwise card `index` is the one served.
    bool SelectNIC(DWORD index);
    DWORD Index() const { return index_; }

    virtual bool OnStart() { return true; }
    virtual bool OnStop() { return true; }
    virtual bool OnReset() { return true; }

private:
    DWORD index_ = 0;
    platform::devices::nic::Card* card_ = nullptr;
};

}  // namespace iodevices
