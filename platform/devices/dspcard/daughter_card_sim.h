#pragma once
// A daughter card fitted on a simulated DSP board, as the board's program answers for it:
// daughter-card commands (action 130: presence codes 0 to 9, the error code, the current input
// and output selections, the settings), the card's channel tables (actions 117 and 118) and,
// when the setup names them, the input and output selections it supports (113 and 115).

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/devices/dspcard/dsp_mailbox_peer.h"

namespace platform::devices::dspcard {

// One channel-table entry: channel number, the channel's audio data format (1: PCM), first and
// last short-name index (-1: not usable).
struct DCChannelEntry {
    std::int32_t channel = 0;
    std::int32_t format = 0;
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
        // Commands whose answer is fixed by the card's kind, as SetResult gives them.
        std::map<std::uint32_t, std::uint32_t> answers;
        // The selections the card supports; none named: the program is not asked for them here.
        std::set<std::uint32_t> inputChoices, outputChoices;
    };

    // The cards a board is fitted with as its program answers for them: presence, the DSD and
    // DXD capability (commands 5 and 6), per-group channel enables absent (command 62: a
    // current card), its own interface as the one input and output selection, chosen, and a
    // PCM channel table of the card's width, channel n named after short name n. A MADI card:
    // 64 channels; an AES/EBU card: 24 (three connectors of four pairs).
    static Setup Madi();
    static Setup AesEbu();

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
