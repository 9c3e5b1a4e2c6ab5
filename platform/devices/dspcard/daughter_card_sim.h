#pragma once
// A daughter card fitted on a simulated DSP board, as the board's program answers for it:
// daughter-card commands (action 130: presence codes 0 to 9, the error code, the current input
// and output selections, the settings) and the card's channel tables (actions 117 and 118).

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/devices/dspcard/dsp_mailbox_peer.h"

namespace platform::devices::dspcard {

// One channel-table entry: channel number, a word the host does not read, first and last
// short-name index (-1: not usable).
struct DCChannelEntry {
    std::int32_t channel = 0;
    std::int32_t unused = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

class SimulatedDaughterCard {
public:
    struct Setup {
        std::set<std::uint32_t> present;  // presence codes answered non-zero
        std::uint32_t errorCode = 0;      // answer of command 1
        std::uint32_t inputSelection = 0;
        std::uint32_t outputSelection = 0;
        std::vector<DCChannelEntry> inputs, outputs;
    };

    // Answers on `peer` from now on; the peer must outlive the card or be told otherwise.
    SimulatedDaughterCard(DspMailboxPeer& peer, Setup setup);
    ~SimulatedDaughterCard();
    SimulatedDaughterCard(const SimulatedDaughterCard&) = delete;
    SimulatedDaughterCard& operator=(const SimulatedDaughterCard&) = delete;

    // A command's answer in place of the stored setting.
    void SetResult(std::uint32_t command, std::uint32_t result);
    // The last argument each command was sent with; every (command, argument) in order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Commands() const;
    int PresenceAsks(std::uint32_t code) const;

private:
    MailboxAnswer Command(const MailboxRequest& request);
    MailboxAnswer Table(const std::vector<DCChannelEntry>& table);

    DspMailboxPeer& peer_;
    Setup setup_;
    mutable std::mutex lock_;
    std::map<std::uint32_t, std::uint32_t> results_;
    std::map<std::uint32_t, std::uint32_t> settings_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands_;
};

}  // namespace platform::devices::dspcard
