/*
 * Passes calls on to one card of the network driver. SelectNIC finds the card through the driver's
 * export block and stores its pointer, which the forwarding methods test before they use it, so it
 * has to succeed before they can do anything. The pointer is borrowed: nothing here frees the
 * card.
 */
#include "iodevices/nic_object.h"

namespace iodevices {

bool CNICObject::SelectNIC(DWORD index) {
    platform::devices::nic::ExportBlock* block = platform::devices::nic::OpenExportBlock();
    if (block == nullptr || block->driver == nullptr) return false;
    if (index >= block->driver->CardCount()) return false;
    platform::devices::nic::Card* card = block->driver->GetCard(index);
    if (card == nullptr) return false;
    // Stored after the last check, so a failed selection leaves the earlier card and index in use.
    index_ = index;
    card_ = card;
    return true;
}

bool CNICObject::LinkState() { return card_ != nullptr && card_->LinkState(); }

bool CNICObject::Send(const BYTE* frame, DWORD length) {
    return card_ != nullptr && card_->Send(frame, length);
}

bool CNICObject::ReadMac(BYTE* buffer, DWORD size) {
    return card_ != nullptr && card_->ReadMac(buffer, size);
}

// 0 means no card is selected, so callers have to rule it out before they size a buffer with it.
DWORD CNICObject::MaxPacketSize() { return card_ != nullptr ? card_->MaxPacketSize() : 0; }

bool CNICObject::LendTransmitBuffer(DWORD* handle, BYTE** buffer, DWORD* size) {
    return card_ != nullptr && card_->LendTransmitBuffer(handle, buffer, size);
}

bool CNICObject::SendLentBuffer(DWORD handle, BYTE* buffer, DWORD length, DWORD* wait) {
    return card_ != nullptr && card_->SendLentBuffer(handle, buffer, length, wait);
}

bool CNICObject::SetPTPPort(bool enable, WORD port) {
    return card_ != nullptr && card_->SetPTPPort(enable, port);
}

bool CNICObject::GetPTPTimeStamp(ULONGLONG* stamp) {
    return card_ != nullptr && card_->GetPTPTimeStamp(stamp);
}

bool CNICObject::RegisterPacketReceiver(IPacketReceiver* receiver) {
    return card_ != nullptr && card_->RegisterReceiver(receiver);
}

bool CNICObject::EnableReceive(bool enable) {
    return card_ != nullptr && card_->EnableReceive(enable);
}

bool CNICObject::ReceiveWaiting() { return card_ != nullptr && card_->ReceiveWaiting(); }

ULONGLONG CNICObject::ReceiveDrains() { return card_ != nullptr ? card_->ReceiveDrains() : 0; }

}  // namespace iodevices
