#pragma once
// The engine start record, the payload of RTX_MSG_CONTROLLER_INIT: what the host's memory
// driver reserved, the frame size, the VirtualASIO channels and name, the I/O devices' network
// configuration, the two packet rings and the DSP board table. The host sends 656 bytes, or
// 648 + 8 per board; the engine reads the whole payload.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace channel {

// One board of the table: its DMA word (the address of its play/record information block).
struct EngineStartBoard {
    std::uint32_t dmaWord;
    std::uint32_t reserved;
};
static_assert(sizeof(EngineStartBoard) == kBoardTableEntrySize);

struct EngineStartRecord {
    // Core addresses and sizes of the memory driver's three blocks; 0 without a driver.
    std::uint32_t heapAddress;
    std::uint32_t heapSize;
    std::uint32_t hostInsertAddress;  // 0: the engine makes "SM_HostInsert" itself
    std::uint32_t hostInsertSize;
    std::uint32_t thirdBlockAddress;
    std::uint32_t thirdBlockSize;
    std::uint32_t regionAddresses[4];
    std::uint32_t regionSizes[4];
    std::uint32_t frameSize;            // at single rate; the I/O devices read the low 16 bits
    std::uint32_t virtualAsioChannels;  // 0: no VirtualASIO
    char16_t virtualAsioName[kVirtualASIONameLength];  // zero-padded
    IODevicesNetworkConfig network;
    std::uint32_t playbackRing;  // core address of the ring header
    std::uint32_t recordRing;
    IODevicesBoardTableHeader boardTable;
    EngineStartBoard boards[kMaxDspBoards];
};
static_assert(sizeof(EngineStartRecord) == 776);
static_assert(offsetof(EngineStartRecord, heapAddress) == 0);
static_assert(offsetof(EngineStartRecord, heapSize) == 4);
static_assert(offsetof(EngineStartRecord, hostInsertAddress) == 8);
static_assert(offsetof(EngineStartRecord, hostInsertSize) == 12);
static_assert(offsetof(EngineStartRecord, thirdBlockAddress) == 16);
static_assert(offsetof(EngineStartRecord, thirdBlockSize) == 20);
static_assert(offsetof(EngineStartRecord, regionAddresses) == 24);
static_assert(offsetof(EngineStartRecord, regionSizes) == 40);
static_assert(offsetof(EngineStartRecord, frameSize) == kStartFrameSizeOffset);
static_assert(offsetof(EngineStartRecord, virtualAsioChannels) == 60);
static_assert(offsetof(EngineStartRecord, virtualAsioName) == 64);
static_assert(offsetof(EngineStartRecord, network) == kStartNetworkConfigOffset);
static_assert(offsetof(EngineStartRecord, playbackRing) == kStartPlaybackRingOffset);
static_assert(offsetof(EngineStartRecord, recordRing) == kStartRecordRingOffset);
static_assert(offsetof(EngineStartRecord, boardTable) == kStartBoardTableOffset);
static_assert(offsetof(EngineStartRecord, boards) == 648);
static_assert(sizeof(EngineStartRecord) <= kRtxPayloadSize);

// The bytes the host sends for `boards` boards: never less than room for one.
constexpr std::size_t EngineStartRecordSize(std::size_t boards) {
    return offsetof(EngineStartRecord, boards) +
           std::max<std::size_t>(boards, 1) * sizeof(EngineStartBoard);
}
static_assert(EngineStartRecordSize(0) == 656);
static_assert(EngineStartRecordSize(kMaxDspBoards) == sizeof(EngineStartRecord));

using EngineStartPayload = std::uint8_t[kRtxPayloadSize];

// The record's fixed part and the first boards, from a copy of the whole payload.
inline EngineStartRecord ReadEngineStartRecord(const EngineStartPayload& payload) {
    EngineStartRecord record;
    std::memcpy(&record, payload, sizeof record);
    return record;
}

// The I/O devices manager's set-up as the engine hands it over: the bytes from the network
// configuration on; the manager reads the configuration, not the ring addresses behind it.
inline constexpr std::size_t kIODevicesSetupBytes = 56;
inline std::span<const std::uint8_t, kIODevicesSetupBytes> IODevicesSetupBytes(
    const EngineStartPayload& payload) {
    return std::span<const std::uint8_t>(payload)
        .subspan<offsetof(EngineStartRecord, network), kIODevicesSetupBytes>();
}

// The board table as the I/O devices manager parses it: from the table to the payload's end.
inline std::span<const std::uint8_t> BoardTableBytes(const EngineStartPayload& payload) {
    return std::span<const std::uint8_t>(payload).subspan(offsetof(EngineStartRecord, boardTable));
}

}  // namespace channel
