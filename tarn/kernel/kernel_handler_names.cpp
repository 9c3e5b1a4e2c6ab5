// The default names of a board's inputs and outputs: a name and a bank per channel, and the
// bank names, rebuilt from what the back-end reports.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {
namespace {

// The I/O-devices platforms: inputs of these types, outputs of the second only.
constexpr LONG kPlatformIODevicesInputs = 8;
// The banks the native host's device names.
constexpr ULONG kHostBankCount = 32;

// The result is cut at 63 characters, since the buffer also holds the terminator. Formats with a
// single number simply leave b unused, which printf permits.
std::u16string Text(const char* format, int a, int b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return platform::Utf8ToUtf16(buffer);
}

// This is the name each channel starts with, and it stays when no table entry or device channel
// reaches it. The other name marks a channel that was reached but cannot be used.
const std::u16string kNotConnected = u"Not Connected";
const std::u16string kNotUsable = u"Not usable";

}  // namespace

HRESULT CKernelHandler::ResetInputNames(LONG) {
    return ResetNames(true);
}

HRESULT CKernelHandler::ResetOutputNames(LONG) {
    return ResetNames(false);
}

// Rebuilds one side in two steps: all channels go back to an unconnected default, then the branch
// for the platform fills in what the back-end reports. A platform without a branch keeps the
// defaults and still gets S_OK.
HRESULT CKernelHandler::ResetNames(bool input) {
    std::vector<Channel>& channels = input ? inputChannels_ : outputChannels_;
    std::array<std::u16string, 48>& banks = input ? inputBanks_ : outputBanks_;
    ULONG& count = input ? inputCount_ : outputCount_;
    // Tested before anything is changed, so a failed reset leaves the old names whole. The DSP
    // branch below relies on it and uses factory_ without asking again.
    if (platform_ == kPlatformDspCards && !factory_) return E_FAIL;

    count = static_cast<ULONG>(channels.size());
    // Names for the card's own slots, not for the board's channels; the channel table further down
    // joins the two. Slots that no card renames keep their running number, counted from 1.
    std::vector<std::u16string> shortNames(channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        shortNames[i] = Text("%d", static_cast<int>(i + 1));
        channels[i] = Channel{kNotConnected, -1};
    }
    const tagTarnSamplingRate rate = factory_ ? factory_->GetSamplingRate() : rate_;
    // The factor divides the channel ranges and spaces out the channels below, so a rate that
    // yields none counts as 1.
    const LONG factor = factory_ ? SamplingRateFactor(rate).value_or(1) : 1;

    if (platform_ == kPlatformDspCards) {
        // The board number is asked only when a card needs it in its bank names.
        std::u16string suffixText;
        // The empty string marks a number not asked for yet. Board 2 gives " (#2) ", with its own
        // spaces on both sides, and a failed query gives " (#0) ".
        auto suffix = [&]() -> const std::u16string& {
            if (suffixText.empty()) {
                LONG board = 0;
                if (factory_->GetBoardNumber(&board) != S_OK) board = 0;
                suffixText = Text(" (#%d) ", static_cast<int>(board));
            }
            return suffixText;
        };
        // Cards name a fixed set of slots whatever the size of the board, so names past the end
        // are dropped. With 16 channels, xlr(16) changes nothing.
        auto setShort = [&](size_t at, const std::u16string& name) {
            if (at < shortNames.size()) shortNames[at] = name;
        };
        // Numbers restart in each group: numbered(3, 8) gives slots 8 to 15 the names 1 to 8
        // again.
        auto numbered = [&](int copies, int per) {
            for (int k = 0; k < copies; ++k)
                for (int i = 0; i < per; ++i)
                    setShort(static_cast<size_t>(k * per + i), Text("%d", i + 1));
        };
        // Fills eight slots from the given one, left before right. With from at 8, pair 2 lands in
        // slots 10 and 11 as XLR2.L and XLR2.R.
        auto xlr = [&](size_t from) {
            for (int pair = 1; pair <= 4; ++pair) {
                setShort(from + static_cast<size_t>(pair - 1) * 2, Text("XLR%d.L", pair));
                setShort(from + static_cast<size_t>(pair - 1) * 2 + 1, Text("XLR%d.R", pair));
            }
        };
        // Only the first bank takes the front text, which differs from kind just for the SRC
        // variants. Board 0 with TDIF gets "TDIF (#0) Front".
        auto threeBanks = [&](const std::u16string& kind, const std::u16string& front) {
            banks[0] = front + suffix() + u"Front";
            banks[1] = kind + suffix() + u"Rear0";
            banks[2] = kind + suffix() + u"Rear1";
        };
        // Dereferences cards_.AESEBU(), so it is called only after one of the two AES/EBU presence
        // tests has passed. A failed query counts as 0.
        auto value70 = [&]() {
            ULONG value = 0;
            return cards_.AESEBU()->GetDCValue70(&value) == S_OK ? value : 0u;
        };
        // A later card overwrites what an earlier one set.
        if (cards_.IsPresent(kDCPresenceTDIF)) {
            threeBanks(u"TDIF", u"TDIF");
            numbered(3, 8);
        }
        if (cards_.IsPresent(kDCPresenceADAT)) {
            banks[0] = u"ADAT" + suffix() + u"Optical A";
            banks[1] = u"ADAT" + suffix() + u"Optical B";
            numbered(2, 8);
        }
        if (cards_.IsPresent(kDCPresenceMADI)) {
            // Eight banks of eight slots each. A higher factor leaves fewer channels per bank: the
            // second bank, c = 8, covers 9 to 16 at factor 1 and 5 to 8 at factor 2. At factor 8 a
            // bank holds one channel, so a single number replaces the range.
            for (int c = 0; c < 64; c += 8) {
                const std::u16string range =
                    factor == 8 ? Text(" %2d", c / 8 + 1)
                                : Text(" %2d-%2d", c / factor + 1, (c + 8) / factor);
                banks[static_cast<size_t>(c / 8)] = u"MADI" + range + suffix();
            }
        }
        if (cards_.IsPresent(kDCPresenceDUAL)) {
            banks[0] = u"DUAL" + suffix() + u"AES/EBU";
            banks[1] = u"DUAL" + suffix() + u"Analog";
            xlr(0);
            // The analog slots follow the eight XLR ones, so slots 8 to 11 are numbered 1 to 4.
            for (int i = 0; i < 4; ++i) setShort(static_cast<size_t>(8 + i), Text("%d", i + 1));
        }
        if (cards_.IsPresent(kDCPresenceAESEBU)) {
            threeBanks(u"AES/EBU", value70() == kDCVariantAESEBUSRC ? u"AES/EBU SRC" : u"AES/EBU");
            for (size_t k = 0; k < 3; ++k) xlr(k * 8);
        }
        if (cards_.IsPresent(kDCPresenceSDIF)) {
            threeBanks(u"SDIF", u"SDIF");
            numbered(3, 4);
        }
        if (cards_.IsPresent(kDCPresenceAESEBU2)) {
            threeBanks(u"AES/EBU II",
                       value70() == kDCVariantAESEBU2SRC ? u"AES/EBU II SRC" : u"AES/EBU II");
            for (size_t k = 0; k < 3; ++k) xlr(k * 8);
        }

        ULONG entries = 0;
        const ChannelTableEntry* table = nullptr;
        // This must come after the card blocks, because the entries are resolved through the short
        // names those have set.
        const HRESULT hr = input ? factory_->GetInputChannelTable(&entries, &table)
                                 : factory_->GetOutputChannelTable(&entries, &table);
        if (hr == S_OK && table != nullptr) {
            const auto names = static_cast<LONG>(shortNames.size());
            for (ULONG e = 0; e < entries; ++e) {
                const ChannelTableEntry& entry = table[e];
                // The sign is tested first, as a negative index would turn into a huge unsigned
                // one. Entries outside the board are skipped, and if two name the same channel the
                // later one wins.
                if (entry.index < 0 || static_cast<ULONG>(entry.index) >= count) continue;
                Channel& channel = channels[static_cast<size_t>(entry.index)];
                const LONG first = entry.reserved[0];
                const LONG last = entry.reserved[1];
                // The card's indexes are checked against the tables before they are used.
                const bool firstOk = first >= 0 && first < names && first / 8 < 48;
                const bool lastOk = last >= 0 && last < names;
                channel.bank = firstOk ? first / 8 : -1;
                // A last slot of -1 marks a channel as unusable but lets it keep the bank of a
                // valid first slot. For other bad indexes the bank is cleared as well.
                if (last == -1 || !firstOk || !lastOk) {
                    channel.name = kNotUsable;
                    if (last != -1) channel.bank = -1;
                } else if (first == last) {
                    channel.name = shortNames[static_cast<size_t>(first)];
                } else {
                    // The channel spans several slots: with slots 0 and 1 named 1 and 2, it reads
                    // "1 to 2".
                    channel.name = shortNames[static_cast<size_t>(first)] + u" to " +
                                   shortNames[static_cast<size_t>(last)];
                }
            }
        }
    } else if (platform_ == kPlatformNativeHost && factory_) {
        for (ULONG k = 0; k < kHostBankCount; ++k) banks[k] = factory_->GetLiveBankName(input, k);
        const ULONG live = factory_->GetLiveChannelCount(input);
        for (ULONG k = 0; k < live; ++k) {
            std::u16string name;
            bool usable = false;
            LONG bank = -1;
            // A channel that cannot be queried is passed over and stays unconnected; the ones
            // after it are still named.
            if (FAILED(factory_->GetLiveChannelName(input, k, &name, &usable, &bank))) continue;
            // A device with more channels than the board's table names only those that fit.
            const ULONGLONG at = ULONGLONG{k} * static_cast<ULONG>(factor);
            // At factor 2 device channel 3 lands on board channel 6, and the odd ones stay
            // unconnected. The product is 64 bits wide so that it cannot wrap, and as it only
            // grows with k, the first one past the end finishes the loop.
            if (at >= count) break;
            channels[static_cast<size_t>(at)] =
                Channel{usable ? std::move(name) : kNotUsable,
                        bank >= 0 && static_cast<size_t>(bank) < banks.size() ? bank : -1};
        }
    } else if ((input && platform_ == kPlatformIODevicesInputs) || platform_ == kPlatformTessel) {
        // Sixteen channels make a bank, capped at the size of the bank array.
        const ULONG bankCount = count / 16 < banks.size() ? count / 16 : banks.size();
        for (ULONG k = 0; count >= 16 && k < bankCount; ++k) {
            // The range shrinks with the factor: the second input bank, k = 1, reads "Inputs 17 -
            // 32" at factor 1 and "Inputs 9 - 16" at factor 2.
            banks[k] = Text(input ? "Inputs %i - %i" : "Outputs %i - %i",
                            static_cast<int>(16 * k / factor + 1),
                            static_cast<int>((16 * k + 16) / factor));
        }
        for (ULONG i = 0; i < count; ++i) {
            // Only channels whose index is a multiple of the factor get a number; at factor 2
            // indexes 1, 3 and 5 are not usable. Those keep their bank all the same.
            Channel& channel = channels[i];
            channel.name = i % static_cast<ULONG>(factor) == 0 ? Text("%i", static_cast<int>(i + 1))
                                                               : kNotUsable;
            channel.bank = i / 16 < banks.size() ? static_cast<LONG>(i / 16) : -1;
        }
    }
    return S_OK;
}

}  // namespace tarn::kernel
