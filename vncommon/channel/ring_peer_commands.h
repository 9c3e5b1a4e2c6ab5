#pragma once
// The commands Tarn's packet-ring tests send to Vorak's ring peer (vorak/tests/ring_peer.cpp)
// beside the real ones. Only the tests of both sides use them.

#include <cstddef>
#include <cstdint>

namespace channel::ring_peer {

inline constexpr std::int32_t kPeerDrain = 0x7E01;  // ring, refuse → packets taken
inline constexpr std::int32_t kPeerRun = 0x7E02;    // drain both rings on a thread
inline constexpr std::int32_t kPeerHalt = 0x7E03;   // stop that thread after a last drain
inline constexpr std::int32_t kPeerRead = 0x7E04;   // BlockAccess → its bytes
inline constexpr std::int32_t kPeerWrite = 0x7E05;  // BlockAccess, then its bytes
inline constexpr std::int32_t kPeerStats = 0x7E06;  // → PeerStats
// The peer reads the engine start record's first board's reserved word as the blocks not to
// create (bit 0 playback, 1 record, 2 interrupt info).

struct BlockAccess {
    std::uint32_t block;   // 0 playback, 1 record, 2 interrupt info
    std::uint32_t offset;  // from the block's start
    std::uint32_t length;
};

struct PeerStats {
    std::uint32_t starts;
    std::uint32_t flushes;
    std::uint32_t drained;
    std::uint32_t duplicates;
    std::uint32_t distinct;
    std::uint32_t commits;
    std::uint32_t tornPairs;
};

}  // namespace channel::ring_peer
