/*
 * Plays a daughter card by answering mailbox requests on a DspMailboxPeer. The constructor
 * registers one handler per action and the destructor removes them; Command answers the card
 * commands and Table the two channel tables. Command's log, fixed results and stored settings are
 * shared with the public methods under lock_, while setup_ does not change after construction and
 * is read without it.
 */
#include "platform/devices/dspcard/daughter_card_sim.h"

namespace platform::devices::dspcard {

namespace {

// Presence code of the card's kind, its input and output selection; its channels, PCM, one
// short name each.
SimulatedDaughterCard::Setup Card(std::uint32_t presence, std::uint32_t input,
                                  std::uint32_t output, std::int32_t channels) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {presence};
    setup.inputSelection = input;
    setup.outputSelection = output;
    setup.inputChoices = {input};
    setup.outputChoices = {output};
    // Channel n has format 1 and the single short name n, so first and last are equal.
    for (std::int32_t n = 0; n < channels; ++n) setup.inputs.push_back({n, 1, n, n});
    setup.outputs = setup.inputs;
    setup.answers = {{5, 1}, {6, 1}, {62, 1}};
    return setup;
}

}  // namespace

SimulatedDaughterCard::Setup SimulatedDaughterCard::Madi() {
    return Card(1, 6, 5, 64);
}

SimulatedDaughterCard::Setup SimulatedDaughterCard::AesEbu() {
    return Card(4, 9, 6, 24);
}

// results_ is filled from the member setup_, not from the parameter, which has been moved from by
// then. This relies on setup_ being declared before results_.
SimulatedDaughterCard::SimulatedDaughterCard(DspMailboxPeer& peer, Setup setup)
    : peer_(peer), setup_(std::move(setup)), results_(setup_.answers) {
    peer_.SetResponder(130, [this](const MailboxRequest& r) { return Command(r); });
    peer_.SetResponder(117, [this](const MailboxRequest&) { return Table(setup_.inputs); });
    peer_.SetResponder(118, [this](const MailboxRequest&) { return Table(setup_.outputs); });
    const auto supported = [](const std::set<std::uint32_t>& choices) {
        // The set is captured by reference; it lives in setup_, so it lasts as long as the card.
        // The selection asked about is in the third word.
        return [&choices](const MailboxRequest& r) {
            return MailboxAnswer{choices.count(r.words[2]) != 0 ? 1u : 0u, 0, 0};
        };
    };
    if (!setup_.inputChoices.empty()) peer_.SetResponder(113, supported(setup_.inputChoices));
    if (!setup_.outputChoices.empty()) peer_.SetResponder(115, supported(setup_.outputChoices));
}

// The handlers hold this, so they must be gone before the members are. Actions 113 and 115 are
// cleared under the same conditions as they were set, leaving alone a responder that is not the
// card's.
SimulatedDaughterCard::~SimulatedDaughterCard() {
    for (std::int32_t action : {130, 117, 118}) peer_.SetResponder(action, nullptr);
    if (!setup_.inputChoices.empty()) peer_.SetResponder(113, nullptr);
    if (!setup_.outputChoices.empty()) peer_.SetResponder(115, nullptr);
}

// The result takes precedence in Command even for commands 0 to 3, and stays until it is replaced.
void SimulatedDaughterCard::SetResult(std::uint32_t command, std::uint32_t result) {
    std::lock_guard guard(lock_);
    results_[command] = result;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SimulatedDaughterCard::Commands() const {
    std::lock_guard guard(lock_);
    return commands_;
}

int SimulatedDaughterCard::PresenceAsks(std::uint32_t code) const {
    std::lock_guard guard(lock_);
    int n = 0;
    for (const auto& [command, argument] : commands_) n += command == 0 && argument == code;
    return n;
}

MailboxAnswer SimulatedDaughterCard::Command(const MailboxRequest& request) {
    const std::uint32_t command = request.words[0];
    const std::uint32_t argument = request.words[1];
    std::lock_guard guard(lock_);
    // Logged before the answer is chosen, so commands with a fixed result appear too.
    commands_.emplace_back(command, argument);
    std::uint32_t answer = 0;
    if (auto it = results_.find(command); it != results_.end()) {
        answer = it->second;
    } else if (command == 0) {
        answer = setup_.present.count(argument) != 0 ? 1 : 0;
    } else if (command == 1) {
        answer = setup_.errorCode;
    } else if (command == 2) {
        answer = setup_.inputSelection;
    } else if (command == 3) {
        answer = setup_.outputSelection;
    } else {
        // A setting is kept; the command after it (its reading) answers it.
        settings_[command] = argument;
        // Command 10 with argument 3 stores 3, and command 11 then answers 3. Without a stored
        // predecessor the answer is 0. A command with a fixed result never gets here, so its
        // argument is not stored.
        if (auto s = settings_.find(command - 1); s != settings_.end()) answer = s->second;
    }
    return MailboxAnswer{answer, 0, 0};
}

// Answers the entry count and the place of the copy handed to the peer. At 16 bytes an entry, 64
// channels take 1024 bytes. An empty table answers zeros and places nothing.
MailboxAnswer SimulatedDaughterCard::Table(const std::vector<DCChannelEntry>& table) {
    if (table.empty()) return MailboxAnswer{0, 0, 0};
    const auto size = static_cast<std::uint32_t>(table.size() * sizeof(DCChannelEntry));
    const std::uint32_t at = peer_.Place(table.data(), size);
    return MailboxAnswer{static_cast<std::uint32_t>(table.size()), at, 0};
}

}  // namespace platform::devices::dspcard
