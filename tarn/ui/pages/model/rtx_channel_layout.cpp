/*
 * Works out which 8-channel groups and which physical channel rows a daughter card has in one
 * routing mode. ReadRtxBoardCard asks the board once for its variant, DSD mappings and capability
 * answers; LayoutRtxBoard then combines that record with the query's current dialog values and
 * branches by mode into Pcm, Dxd or Dsd, which append to one RtxBoardLayout. Nothing is cached
 * here, so the same card and query give the same layout. Groups have to be appended in increasing
 * order, because HasGroup searches them by bisection. RtxBoardLabel turns the same record into the
 * legend text.
 */
#include "tarn/ui/pages/model/rtx_channel_layout.h"

#include <algorithm>
#include <initializer_list>

#include "platform/core/format.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/dc_interfaces.h"

namespace tarn::ui::pages {
namespace {

using Labels = std::vector<std::u16string>;

constexpr LONG kWireDSD = 2;
constexpr const char16_t* kConnectors[] = {u"Front", u"Rear0", u"Rear1"};

// One connector's rows at falling resolution: eight single channels here, then four pairs, two
// halves and one whole. PcmAes and BySpeed choose a set so that its size times the connectors
// equals the groups times 8 over the rate factor: 6 groups at factor 4 are 12 channels, which is
// kPairs on three connectors.
const Labels kLR = {u"XLR 1.L", u"XLR 1.R", u"XLR 2.L", u"XLR 2.R",
                    u"XLR 3.L", u"XLR 3.R", u"XLR 4.L", u"XLR 4.R"};
const Labels kPairs = {u"XLR 1(L+R)", u"XLR 2(L+R)", u"XLR 3(L+R)", u"XLR 4(L+R)"};
const Labels kHalves = {u"XLR 1-2", u"XLR 3-4"};
const Labels kWhole = {u"XLR 1-4"};
const Labels kWires = {u"XLR 1", u"XLR 2", u"XLR 3", u"XLR 4"};
const Labels kFour = {u"XLR 1.L", u"XLR 1.R", u"XLR 2.L", u"XLR 2.R"};

// Labels for one 8-channel group when each audio channel takes f slots: f = 2 gives "1-2", "3-4",
// "5-6", "7-8" and f = 8 the single "1-8". f must divide 8 and not be 0.
Labels Numbered(int f) {
    Labels out;
    for (int k = 0; k < 8 / f; ++k)
        out.push_back(f == 1 ? platform::FormatW(u"%d", k + 1)
                             : platform::FormatW(u"%d-%d", k * f + 1, (k + 1) * f));
    return out;
}

void Groups(RtxBoardLayout& layout, int first, int last) {
    for (int g = first; g <= last; ++g) layout.groups.push_back(g);
}

void Bank(RtxBoardLayout& layout, const std::u16string& bank, const Labels& labels) {
    for (size_t i = 0; i < labels.size(); ++i) layout.rows.push_back({bank, labels[i], i == 0});
}

// One bank per connector, from the first, each with the labels.
void ByConnector(RtxBoardLayout& layout, const Labels& labels, int connectors = 3) {
    for (int c = 0; c < connectors; ++c) Bank(layout, kConnectors[c], labels);
}

// Rows whose bank and label are one text, each the first of its bank.
void Channels(RtxBoardLayout& layout, const char16_t* stem, int count) {
    for (int i = 1; i <= count; ++i) {
        const std::u16string text = stem + platform::FormatW(u"%i", i);
        layout.rows.push_back({text, text, true});
    }
}

// True only for a card that answered 0. A command that failed left no answer and does not count as
// a refusal, so such a board keeps its rows.
bool Answered0(const std::optional<ULONG>& answer) {
    return answer.has_value() && *answer == 0;
}

// ---- PCM ----

void PcmMadi(RtxBoardLayout& layout, const RtxLayoutQuery& q) {
    const int f = q.rateFactor;
    const int banks = q.madi && q.madi->extended ? 8 : 7;
    Groups(layout, 1, banks);
    for (int k = 1; k <= banks; ++k) {
        // The bank title counts audio channels while the labels count slots: at factor 2, bank 2
        // is "MADI 5-8" with the rows "9-10", "11-12", "13-14" and "15-16".
        const std::u16string bank =
            f == 8 ? platform::FormatW(u"MADI %i", k)
                   : platform::FormatW(u"MADI %i-%i", 8 * (k - 1) / f + 1, 8 * k / f);
        Labels labels;
        for (int i = 0; i < 8 / f; ++i)
            labels.push_back(f == 1 ? platform::FormatW(u"%d", 8 * (k - 1) + i + 1)
                                    : platform::FormatW(u"%d-%d", 8 * (k - 1) + i * f + 1,
                                                        8 * (k - 1) + (i + 1) * f));
        Bank(layout, bank, labels);
    }
}

// An AES/EBU card's wire speed, 0 when its page is missing. The first card knows 0 and 1
// only: any other value counts as 0, so that its groups and rows agree.
LONG HsrMode(const RtxBoardCard& card, const RtxLayoutQuery& q) {
    const LONG h = q.aes ? q.aes->hsrMode : 0;
    if (card.type == TarnDCT_AESEBU) return h == 1 ? 1 : 0;
    return h >= 0 && h <= 3 ? h : 0;
}

// An AES/EBU card whose audio channel takes 8 TDM channels, by its wire speed; at 176.4k/192k
// its twelve groups carry `atDoubleSpeed` on each connector.
void BySpeed(RtxBoardLayout& layout, LONG h, const Labels& atDoubleSpeed) {
    // Reached only at factor 8, where one channel fills a whole group, so each branch must give as
    // many rows as groups: here two halves on three connectors for six groups.
    if (h == 1) {
        Groups(layout, 1, 6);
        ByConnector(layout, kHalves);
    } else if (h == 2) {
        Groups(layout, 1, 12);
        ByConnector(layout, atDoubleSpeed);
    } else if (h == 3) {
        Groups(layout, 1, 4);
        ByConnector(layout, kFour, 1);
    } else {
        Groups(layout, 1, 3);
        ByConnector(layout, kWhole);
    }
}

void PcmAes(RtxBoardLayout& layout, const RtxBoardCard& card, const RtxLayoutQuery& q) {
    // With eight slots the wire speed is ignored and the card falls back to its three-group
    // layouts, so a second-generation card set to speed 2 drops from 12 groups to 3 at factor 4 or
    // 8.
    const LONG h = q.eightSlots ? 0 : HsrMode(card, q);
    switch (q.rateFactor) {
        case 1:
            Groups(layout, 1, 3);
            ByConnector(layout, kLR);
            break;
        case 2:
            Groups(layout, 1, h == 1 ? 6 : 3);
            ByConnector(layout, h == 1 ? kLR : kPairs);
            break;
        case 4:
            if (h == 1) {
                Groups(layout, 1, 6);
                ByConnector(layout, kPairs);
            } else if (h == 2) {
                Groups(layout, 1, 12);
                ByConnector(layout, kLR);
            } else {
                Groups(layout, 1, 3);
                ByConnector(layout, kHalves);
            }
            break;
        default:
            BySpeed(layout, h, kPairs);
            break;
    }
}

void Pcm(RtxBoardLayout& layout, const RtxBoardCard& card, const RtxLayoutQuery& q) {
    const int f = q.rateFactor;
    switch (card.type) {
        case TarnDCT_ADAT:
            Groups(layout, 1, 2);
            Bank(layout, u"Optical A", Numbered(f));
            Bank(layout, u"Optical B", Numbered(f));
            break;
        case TarnDCT_MADI:
            PcmMadi(layout, q);
            break;
        case TarnDCT_DUAL:
            // At factor 1 the card has a second group for its analog connector, which shows four
            // rows; at higher factors only the AES/EBU group is left.
            Groups(layout, 1, f == 1 ? 2 : 1);
            Bank(layout, u"Rear0 - AES/EBU",
                 f == 1   ? kLR
                 : f == 2 ? kPairs
                 : f == 4 ? kHalves
                          : kWhole);
            if (f == 1) Bank(layout, u"Front - Analog", kWires);
            break;
        case TarnDCT_AESEBU:
        case TarnDCT_AESEBU_II:
            PcmAes(layout, card, q);
            break;
        case TarnDCT_SDIF:
            if (f != 1) break;
            Groups(layout, 1, 1);
            Bank(layout, u"Front", {u"1", u"2", u"3", u"4"});
            Bank(layout, u"Rear0", {u"1", u"2", u"3", u"4"});
            break;
        case TarnDCT_TDIF:
            Groups(layout, 1, 3);
            ByConnector(layout, Numbered(f));
            break;
        default:
            break;
    }
}

// ---- DXD and DSD ----

// The positions a DSD wire uses, one group and one row each.
void DsdWire(RtxBoardLayout& layout, LONG mapping, bool variantRule,
             const std::optional<ULONG>& variant) {
    const bool p3d = mapping != 0;
    const int perConnector = p3d ? 2 : 3;
    int first = 0;
    const int last = p3d ? 5 : 7;
    // A position's group number is its index plus one, so leaving out the Front connector also
    // leaves out its groups: Sony starts at position 3 and yields groups 4 to 8, P3D starts at 2
    // and yields 3 to 6. A variant that could not be read compares unequal and keeps all
    // positions.
    if (variantRule && variant == kernel::kDCVariantAESEBUSRC) first = p3d ? 2 : 3;
    for (int position = first; position <= last; ++position) {
        layout.groups.push_back(position + 1);
        layout.rows.push_back({kConnectors[position / perConnector],
                               p3d ? u"P3D (XLR 1-3)" : u"Sony (XLR 1-4)",
                               position % perConnector == 0});
    }
}

void HighRateAes(RtxBoardLayout& layout, const RtxBoardCard& card, const RtxLayoutQuery& q) {
    const bool second = card.type == TarnDCT_AESEBU_II;
    if (second ? !card.hasAes2 : !card.hasAes) return;
    // The card's stored mapping serves only while no card page is at hand; a page's current dialog
    // value wins, even before it is applied. Without a page the wire is taken to carry DSD.
    LONG mapping = q.input ? card.dsdInputMapping : card.dsdOutputMapping;
    bool dsdWire = true;
    if (q.aes) {
        mapping = q.input ? q.aes->dsdInputMapping : q.aes->dsdOutputMapping;
        dsdWire = (q.input ? q.aes->inputFormat : q.aes->outputFormat) == kWireDSD;
    }
    if (dsdWire) {
        DsdWire(layout, mapping, !second, card.variant);
        return;
    }
    // A wire that does not carry DSD is laid out by its speed like PCM at factor 8, save that at
    // speed 2 each row is named for a whole XLR rather than its L+R pair.
    BySpeed(layout, q.eightSlots ? 0 : HsrMode(card, q), kWires);
}

void HighRateBase(RtxBoardLayout& layout, const RtxBoardCard& card, const RtxLayoutQuery& q) {
    // This gates DXD as well, since Dxd comes through here for cards other than MADI.
    if (Answered0(card.dsdAnswer)) return;
    switch (card.type) {
        case TarnDCT_AESEBU:
        case TarnDCT_AESEBU_II:
            HighRateAes(layout, card, q);
            break;
        case TarnDCT_SDIF:
            Groups(layout, 1, 8);
            for (const char16_t* bank : {u"Front DSD", u"Rear0 DSD"})
                for (int i = 1; i <= 4; ++i)
                    layout.rows.push_back(
                        {i == 1 ? bank : u"", platform::FormatW(u"%d", i), i == 1});
            break;
        default:
            break;
    }
}

std::optional<LONG> MadiFormat(const RtxLayoutQuery& q) {
    if (!q.madi) return std::nullopt;
    return q.input ? q.madi->inputFormat : q.madi->outputFormat;
}

std::optional<LONG> AesFormat(const RtxLayoutQuery& q) {
    if (!q.aes) return std::nullopt;
    return q.input ? q.aes->inputFormat : q.aes->outputFormat;
}

void Dsd(RtxBoardLayout& layout, const RtxBoardCard& card, const RtxLayoutQuery& q) {
    switch (card.type) {
        case TarnDCT_MADI:
            // No page means no format, which value_or reads as DSD on the wire. A MADI page with
            // another format leaves the DSD mode without channels.
            if (Answered0(card.dsdAnswer) || MadiFormat(q).value_or(kWireDSD) != kWireDSD) return;
            Groups(layout, 1, 16);
            Channels(layout, u"DSD Ch", 16);
            return;
        case TarnDCT_AESEBU:
        case TarnDCT_AESEBU_II:
            if (AesFormat(q).value_or(kWireDSD) != kWireDSD) return;
            break;
        default:
            break;
    }
    HighRateBase(layout, card, q);
}

void Dxd(RtxBoardLayout& layout, const RtxBoardCard& card, const RtxLayoutQuery& q) {
    if (Answered0(card.dxdAnswer)) return;
    if (card.type != TarnDCT_MADI) {
        HighRateBase(layout, card, q);
        return;
    }
    if (MadiFormat(q).value_or(kWireDSD) == kWireDSD) {
        Groups(layout, 1, 16);
        Channels(layout, u"DSD Ch", 16);
        return;
    }
    // Past the test above the format is not DSD, which only a present page can report, so q.madi
    // holds a value here.
    const int count = q.madi->extended ? 8 : 7;
    Groups(layout, 1, count);
    Channels(layout, u"DXD Ch", count);
}

}  // namespace

bool RtxBoardLayout::HasGroup(int group) const {
    return std::binary_search(groups.begin(), groups.end(), group);
}

RtxBoardCard ReadRtxBoardCard(const RoutingBoard& board) {
    RtxBoardCard card;
    card.type = board.type;
    card.serial = board.serial;
    // Both AES/EBU interfaces are read by this one function. It returns S_OK even when a value
    // could not be read, so hasAes and hasAes2 tell only that the interface was reached, while a
    // failed read leaves the variant empty or the mapping at 0.
    const auto read = [&](ITarnDC4& aes) {
        ULONG variant = 0;
        if (aes.GetDCValue70(&variant) == S_OK) card.variant = variant;
        LONG mapping = 0;
        if (SUCCEEDED(aes.GetDCFlag130(&mapping))) card.dsdInputMapping = mapping;
        mapping = 0;
        if (SUCCEEDED(aes.GetDCFlag131(&mapping))) card.dsdOutputMapping = mapping;
        return S_OK;
    };
    if (board.type == TarnDCT_AESEBU)
        card.hasAes = UseBoardCard<ITarnDC4>(board, read) == S_OK;
    else if (board.type == TarnDCT_AESEBU_II)
        card.hasAes2 = UseBoardCard<ITarnDC8>(board, read) == S_OK;
    ULONG answer = 0;
    if (SUCCEEDED(SendBoardCommand(board, kernel::kDCCommandDsdCapable, 0, &answer)))
        card.dsdAnswer = answer;
    answer = 0;
    if (SUCCEEDED(SendBoardCommand(board, kernel::kDCCommandDxdCapable, 0, &answer)))
        card.dxdAnswer = answer;
    return card;
}

RtxBoardLayout LayoutRtxBoard(const RtxBoardCard& card, const RtxLayoutQuery& query) {
    RtxBoardLayout layout;
    switch (query.mode) {
        case RtxRoutingMode::Pcm:
            Pcm(layout, card, query);
            break;
        case RtxRoutingMode::Dxd:
            Dxd(layout, card, query);
            break;
        case RtxRoutingMode::Dsd:
            Dsd(layout, card, query);
            break;
    }
    return layout;
}

std::u16string RtxBoardLabel(const RtxBoardCard& card) {
    const char16_t* format = u"Unknown (#%5i)";
    switch (card.type) {
        case TarnDCT_ADAT:
            format = u"ADAT (#%5i)";
            break;
        case TarnDCT_MADI:
            format = u"MADI (#%5i)";
            break;
        case TarnDCT_DUAL:
            format = u"DUAL (#%5i)";
            break;
        case TarnDCT_AESEBU:
            format = card.variant == kernel::kDCVariantAESEBUSRC ? u"AES/EBU-SRC (#%5i)"
                                                                 : u"AES/EBU (#%5i)";
            break;
        case TarnDCT_SDIF:
            format = u"SDIF (#%5i)";
            break;
        case TarnDCT_TDIF:
            format = u"TDIF (#%5i)";
            break;
        case TarnDCT_AESEBU_II:
            format = !card.hasAes2                                  ? u"AESEBU II (#%5i)"
                     : card.variant == kernel::kDCVariantAESEBU2SRC ? u"AESEBU II SRC (#%5i)"
                                                                    : u"AES/EBU II (#%5i)";
            break;
        default:
            break;
    }
    // The serial is padded to five places, so 42 on an ADAT card gives "ADAT (#   42)".
    return platform::FormatW(format, static_cast<int>(card.serial));
}

}  // namespace tarn::ui::pages
