// Simulated DSP cards in a process of their own:
//   platform_devices_dspcard_sim READY STOP PERIOD_NS BUFFER_SIZE PHYSICAL...
// registers one card at each physical address (hexadecimal), sets the named event READY once
// every card is there, ticks them together every PERIOD_NS nanoseconds, and ends cleanly when
// the named event STOP is set. Exit 0, or 1 for bad arguments, 2 when a card or an event
// cannot be made.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/dspcard/dsp_card.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/wait.h"

namespace {

std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

bool Number(const char* text, int base, unsigned long long& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, base);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::devices::dspcard;
    unsigned long long period = 0, buffer = 0;
    if (argc < 6 || !Number(argv[3], 10, period) || period == 0 || !Number(argv[4], 10, buffer)) {
        std::fprintf(stderr, "usage: %s READY STOP PERIOD_NS BUFFER_SIZE PHYSICAL...\n", argv[0]);
        return 1;
    }
    std::vector<std::unique_ptr<DspCard>> cards;
    std::vector<DspCard*> clocked;
    for (int i = 5; i < argc; ++i) {
        unsigned long long physical = 0;
        if (!Number(argv[i], 16, physical) || physical > 0xFFFFFFFFull) return 1;
        auto card = DspCard::Create(static_cast<std::uint32_t>(physical),
                                    static_cast<std::uint32_t>(buffer));
        if (!card) {
            std::fprintf(stderr, "no card at 0x%llx\n", physical);
            return 2;
        }
        clocked.push_back(card.get());
        cards.push_back(std::move(card));
    }
    auto stop = platform::NamedEvent::Create(Wide(argv[2]), platform::ResetMode::Manual, false);
    auto ready = platform::NamedEvent::Create(Wide(argv[1]), platform::ResetMode::Manual, false);
    if (!stop || !ready) return 2;
    DspCardClock clock;
    clock.Start(clocked, std::chrono::nanoseconds(period));
    ready->Set();
    platform::WaitOne(*stop);
    clock.Stop();
    return 0;
}
