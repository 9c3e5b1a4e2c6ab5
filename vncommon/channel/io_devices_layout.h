#pragma once
// The I/O devices' records as the host sends them: the part of the engine start record that
// belongs to the I/O devices manager (network configuration and DSP board table), the board
// lives record of the board-lives command, the device information answer and the codes of the
// I/O device command. Every field is the host's: counts are checked against the limits here
// before anything is read through them.

#include <cstddef>
#include <cstdint>

#include "vncommon/channel/rtx_command_block.h"

namespace channel {

// ---- engine start record (payload of RTX_MSG_CONTROLLER_INIT) -------------------------------

inline constexpr std::size_t kStartFrameSizeOffset = 56;       // low 16 bits: frame size at 1FS
inline constexpr std::size_t kStartNetworkConfigOffset = 584;
inline constexpr std::size_t kStartPlaybackRingOffset = 632;
inline constexpr std::size_t kStartRecordRingOffset = 636;
inline constexpr std::size_t kStartBoardTableOffset = 640;

// The network configuration: zero when the host runs no network I/O.
struct IODevicesNetworkConfig {
    std::uint8_t enabled;           // non-zero: look for the network card
    std::uint8_t pad1[3];
    std::uint32_t mode;             // kNetworkModeRavenna makes a network node
    std::uint8_t pad8[8];
    std::uint8_t macAddress[6];     // the card to use
    std::uint8_t pad22[26];
};
static_assert(sizeof(IODevicesNetworkConfig) == 48);
static_assert(offsetof(IODevicesNetworkConfig, enabled) == 0);
static_assert(offsetof(IODevicesNetworkConfig, mode) == 4);
static_assert(offsetof(IODevicesNetworkConfig, macAddress) == 16);
static_assert(kStartNetworkConfigOffset + sizeof(IODevicesNetworkConfig) ==
              kStartPlaybackRingOffset);

inline constexpr std::uint32_t kNetworkModeRavenna = 2;

// The device nodes hold the boards of one table; a count above it is refused.
inline constexpr std::uint32_t kMaxDspBoards = 16;

// The DSP board table: a count, a word not read, then per board the physical address of its
// play/record information block.
struct IODevicesBoardTableHeader {
    std::uint32_t count;
    std::uint32_t reserved;
};
static_assert(sizeof(IODevicesBoardTableHeader) == 8);
inline constexpr std::size_t kBoardTableEntrySize = 8;
// The bytes of a table of `count` boards.
constexpr std::size_t BoardTableSize(std::uint32_t count) {
    return sizeof(IODevicesBoardTableHeader) + std::size_t{count} * kBoardTableEntrySize;
}
static_assert(kStartBoardTableOffset + BoardTableSize(kMaxDspBoards) <= kRtxPayloadSize);

// ---- board lives (payload of RTX_MSG_CONTROLLER_SET_BOARD_LIVES) ----------------------------

struct BoardLivesEntry {
    std::uint32_t dcInputs;
    std::uint32_t dcOutputs;
    std::uint32_t monitors;
    std::uint8_t monitorEnabled;
    std::uint8_t pad13[3];
    std::uint32_t inputFormat;      // I/O devices audio data format code
    std::uint32_t outputFormat;
};
static_assert(sizeof(BoardLivesEntry) == 24);
static_assert(offsetof(BoardLivesEntry, dcInputs) == 0);
static_assert(offsetof(BoardLivesEntry, dcOutputs) == 4);
static_assert(offsetof(BoardLivesEntry, monitors) == 8);
static_assert(offsetof(BoardLivesEntry, monitorEnabled) == 12);
static_assert(offsetof(BoardLivesEntry, inputFormat) == 16);
static_assert(offsetof(BoardLivesEntry, outputFormat) == 20);
// The record: a 32-bit board count, then one entry per board.
inline constexpr std::size_t kBoardLivesHeaderSize = 4;
constexpr std::size_t BoardLivesSize(std::uint32_t count) {
    return kBoardLivesHeaderSize + std::size_t{count} * sizeof(BoardLivesEntry);
}
static_assert(BoardLivesSize(kMaxDspBoards) <= kRtxPayloadSize);

// ---- answers --------------------------------------------------------------------------------

// The description of one live input, output or monitor: zero-terminated narrow texts, each
// possibly filling its field without a terminator.
struct LiveInfoRecord {
    char longName[512];    // the stream's name
    char secondName[32];   // shown after the long name when not empty
    char shortName[128];   // the channel's number in its stream
    std::uint8_t valid;    // 0: nothing is routed there
};
static_assert(sizeof(LiveInfoRecord) == 673);
static_assert(offsetof(LiveInfoRecord, longName) == 0);
static_assert(offsetof(LiveInfoRecord, secondName) == 512);
static_assert(offsetof(LiveInfoRecord, shortName) == 544);
static_assert(offsetof(LiveInfoRecord, valid) == 672);
inline constexpr std::size_t kLiveInfoRecordSize = sizeof(LiveInfoRecord);
inline constexpr std::size_t kLiveInfoValidOffset = offsetof(LiveInfoRecord, valid);

// The devices information: the node count, then each node's address (a network node's MAC
// address in its first six bytes).
inline constexpr std::size_t kMaxDeviceNodes = 4;
struct IODevicesNodeEntry {
    std::uint8_t address[8];
};
struct IODevicesInfoRecord {
    std::uint8_t nodeCount;
    std::uint8_t pad1[7];
    IODevicesNodeEntry nodes[kMaxDeviceNodes];
};
static_assert(sizeof(IODevicesNodeEntry) == 8);
static_assert(sizeof(IODevicesInfoRecord) == 40);
static_assert(offsetof(IODevicesInfoRecord, nodeCount) == 0);
static_assert(offsetof(IODevicesInfoRecord, nodes) == 8);
inline constexpr std::size_t kIODevicesInfoRecordSize = sizeof(IODevicesInfoRecord);

// Answers of the node sub-codes that give two 32-bit words.
struct NodeWordPair {
    std::int32_t first;
    std::int32_t second;
};
static_assert(sizeof(NodeWordPair) == 8);
static_assert(offsetof(NodeWordPair, second) == 4);

// The answer of kNodePTPStatistics.
struct PTPStatistics {
    float value0;
    std::int32_t words[9];
};
static_assert(sizeof(PTPStatistics) == 40);
static_assert(offsetof(PTPStatistics, words) == 4);

// ---- the I/O device command -----------------------------------------------------------------

// Node selectors.
inline constexpr std::uint8_t kIODeviceEveryNode = 255;
inline constexpr std::uint8_t kIODeviceManager = 254;

enum IODeviceControlCode : std::uint32_t {
    CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE = 5,
    CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE = 6,
    CONDUVA_IOCONTROL_SAMPLING_RATE = 16,
    CONDUVA_IOCONTROL_STOP_DEVICES = 32,
    CONDUVA_IOCONTROL_START_AUDIO_STREAM = 64,
    CONDUVA_IOCONTROL_STOP_AUDIO_STREAM = 65,
    CONDUVA_IOCONTROL_START_TIMECODE = 66,
    CONDUVA_IOCONTROL_STOP_TIMECODE = 67,
    CONDUVA_IOCONTROL_NODE = 254,
};

// The input of kSamplingRateSet and the answer of kSamplingRateGet.
struct SamplingRateRecord {
    std::uint32_t rateMask;  // one rate bit
    std::uint32_t format;    // I/O devices audio data format code
};
static_assert(sizeof(SamplingRateRecord) == 8);
static_assert(offsetof(SamplingRateRecord, format) == 4);

// Sub-codes of CONDUVA_IOCONTROL_SAMPLING_RATE.
inline constexpr std::uint8_t kSamplingRateSet = 4;
inline constexpr std::uint8_t kSamplingRateGet = 5;
inline constexpr std::uint8_t kSamplingRateIsSupported = 6;
inline constexpr std::uint8_t kSamplingRateNodeSet = 7;
inline constexpr std::uint8_t kSamplingRateNodeGet = 8;
inline constexpr std::uint8_t kSamplingRateFrameSize = 9;

// Sub-codes of CONDUVA_IOCONTROL_NODE that a network node answers: its PTP lock, its streams
// and their statistics.
enum IODeviceNodeSubCode : std::uint8_t {
    kNodePTPLockState = 4,          // out: 4 bytes
    kNodeAddStream = 5,
    kNodeRemoveStream = 6,
    kNodeRenameStream = 7,
    kNodeSinkCount = 8,             // out: 1 byte
    kNodeSinkPeriodStatistic = 10,  // in: 1 byte (the sink); out: 4 bytes
    kNodeMinSinkMargin = 11,        // out: 4 bytes
    kNodeArrivalJitterRange = 12,   // out: two 32-bit words
    kNodeSinkStatistics = 13,       // out: two 32-bit words
    kNodeSendPassTimes = 14,        // out: two 32-bit words
    kNodeSinkLosses = 15,           // out: SinkLossRecord
    kNodeDeviations = 16,           // out: NodeDeviationRecord
    kNodeClockDomain = 32,
    kNodePTPStatistics = 33,        // out: kPTPStatisticsSize bytes
    kNodeTICIntervals = 34,         // out: two 32-bit words
    kNodeFirstTimecode = 48,
    kNodeLastTimecode = 56,
};
// The PTP statistics (PTPStatistics): one float and nine 32-bit words.
inline constexpr std::uint16_t kPTPStatisticsSize = 40;
static_assert(sizeof(PTPStatistics) == kPTPStatisticsSize);

// The answer of kNodeSinkLosses: the packets each sink could not play as sent since it was
// added, for the first kMaxSinkLossEntries sinks. `count` comes from the engine: a reader
// checks it against the table before it reads an entry.
inline constexpr std::uint32_t kMaxSinkLossEntries = 32;
struct SinkLossEntry {
    std::uint64_t handle;       // the stream handle the sink was added under
    std::uint32_t late;         // behind the period being played, or too far ahead
    std::uint32_t missing;      // never came
    std::uint32_t outOfOrder;   // came after a later one
    std::uint32_t duplicated;   // came twice
};
static_assert(sizeof(SinkLossEntry) == 24);
static_assert(offsetof(SinkLossEntry, late) == 8);
static_assert(offsetof(SinkLossEntry, missing) == 12);
static_assert(offsetof(SinkLossEntry, outOfOrder) == 16);
static_assert(offsetof(SinkLossEntry, duplicated) == 20);
struct SinkLossRecord {
    std::uint32_t count;        // entries filled
    std::uint32_t sinks;        // the node's sinks, also those past the table
    SinkLossEntry entries[kMaxSinkLossEntries];
};
static_assert(sizeof(SinkLossRecord) == 776);
static_assert(offsetof(SinkLossRecord, sinks) == 4);
static_assert(offsetof(SinkLossRecord, entries) == 8);
inline constexpr std::uint16_t kSinkLossRecordSize = sizeof(SinkLossRecord);
static_assert(kSinkLossRecordSize <= kRtxPayloadSize);

// The answer of kNodeDeviations: what the node's periods and sources did not carry as they
// should have, since the node last started (the sources': those present now, since added).
struct NodeDeviationRecord {
    std::uint64_t caughtUpPeriods;      // run late, at once and in order: no audio lost
    std::uint64_t lostPeriods;          // past the catch-up margin: silence in their place
    std::uint32_t sourceSpansNotSent;   // spans the engine wrote that a source never sent
    std::uint32_t sourceFramesNotSent;  // their samples
    std::uint32_t wakesOverUnsent;      // wakes that wrote over what a source had not sent
    std::uint32_t passesKept;           // send passes the engine ran to keep a source's span
    std::uint32_t sourcePacketsNotSent;       // packets of a sent span that did not go out
    std::uint32_t sourcePacketFramesNotSent;  // their samples
};
static_assert(sizeof(NodeDeviationRecord) == 40);
static_assert(offsetof(NodeDeviationRecord, lostPeriods) == 8);
static_assert(offsetof(NodeDeviationRecord, sourceSpansNotSent) == 16);
static_assert(offsetof(NodeDeviationRecord, sourceFramesNotSent) == 20);
static_assert(offsetof(NodeDeviationRecord, wakesOverUnsent) == 24);
static_assert(offsetof(NodeDeviationRecord, passesKept) == 28);
static_assert(offsetof(NodeDeviationRecord, sourcePacketsNotSent) == 32);
static_assert(offsetof(NodeDeviationRecord, sourcePacketFramesNotSent) == 36);
inline constexpr std::uint16_t kNodeDeviationRecordSize = sizeof(NodeDeviationRecord);

// The time-out every command the manager sends itself carries, in milliseconds.
inline constexpr std::uint32_t kIODeviceCommandTimeout = 500;

}  // namespace channel
