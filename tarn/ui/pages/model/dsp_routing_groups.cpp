/*
 * Works out which channel groups a board can offer for one query and how bus slots are labelled.
 * ListBoardGroups sends DSD and DXD queries to HighRateGroups and the rest to PcmGroups; both
 * append to a Builder, which keeps names and table values in parallel vectors. IsGroupValue builds
 * the same list again, so a value is valid exactly when the list for that query shows it. Nothing
 * is kept between calls.
 */
#include "tarn/ui/pages/model/dsp_routing_groups.h"

#include <algorithm>
#include <initializer_list>

#include "platform/core/format.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/typelib/tarnlib_types.h"

namespace tarn::ui::pages {
namespace {

using platform::FormatW;

constexpr const char16_t* kConnectors[3] = {u"Front", u"Rear0", u"Rear1"};

bool IsAes(LONG type) {
    return type == TarnDCT_AESEBU || type == TarnDCT_AESEBU_II;
}

std::u16string Label(const GroupQuery& q) {
    const char16_t* stem = nullptr;
    switch (q.cardType) {
        case TarnDCT_ADAT:
            stem = u"ADAT";
            break;
        case TarnDCT_MADI:
            stem = u"MADI";
            break;
        case TarnDCT_DUAL:
            stem = u"DUAL";
            break;
        case TarnDCT_SDIF:
            stem = u"SDIF";
            break;
        case TarnDCT_TDIF:
            stem = u"TDIF";
            break;
        case TarnDCT_AESEBU:
            stem = q.cardVariant == kernel::kDCVariantAESEBUSRC ? u"AESEBU-SRC" : u"AESEBU";
            break;
        case TarnDCT_AESEBU_II:
            stem = q.cardVariant == kernel::kDCVariantAESEBU2SRC ? u"AESEBU II SRC" : u"AESEBU II";
            break;
        default:
            return {};
    }
    // The serial is padded to five places, so 123 gives "MADI(#  123)". The routing page cuts the
    // text at the bracket for its slot rows.
    return FormatW(u"%ls(#%5i)", stem, static_cast<int>(q.serial));
}

class Builder {
public:
    // The value is the position in the list counted from 1, which leaves 0 free to mean an
    // unrouted slot.
    void Add(std::u16string name) {
        Add(std::move(name), static_cast<ULONG>(out.names.size()) + 1);
    }
    // Takes the value from the caller, for lists whose first entry is not group index 0.
    void Add(std::u16string name, ULONG value) {
        out.names.push_back(std::move(name));
        out.values.push_back(value);
    }
    // Every connector with each suffix, connectors outermost.
    void Connectors(std::initializer_list<const char16_t*> suffixes, int connectors = 3) {
        for (int c = 0; c < connectors; ++c)
            for (const char16_t* suffix : suffixes)
                Add(FormatW(u"%ls %ls", kConnectors[c], suffix));
    }
    void Numbered(const char16_t* format, int from, int to) {
        for (int i = from; i <= to; ++i) Add(FormatW(format, i));
    }
    BoardGroups out;
};

// AES/EBU groups of a high-rate PCM mode, or of DXD on the wire, by wire speed.
// On the PCM pages both card generations share one list; with DXD on the wire the first
// generation splits in pairs at every speed above the base.
void AesHighRate(Builder& b, const GroupQuery& q, int factor, bool generationsAlike) {
    // On the 8-slot bus the wire speed is ignored and each connector stays one group. A speed the
    // mode cannot use also ends there: speed 2 with factor 2 falls through to "XLR 1-4".
    const int speed = q.zorma ? 0 : q.wireSpeed;
    if (speed == 1 || (speed != 0 && !generationsAlike && q.cardType == TarnDCT_AESEBU)) {
        b.Connectors({u"XLR 1-2", u"XLR 3-4"});
    } else if (speed == 2 && factor >= 4) {
        b.Connectors({u"XLR 1", u"XLR 2", u"XLR 3", u"XLR 4"});
    } else if (speed == 3 && factor >= 8) {
        // Only the first connector is listed here, which gives four groups, all on Front.
        b.Connectors({u"XLR 1.L", u"XLR 1.R", u"XLR 2.L", u"XLR 2.R"}, 1);
    } else {
        b.Connectors({u"XLR 1-4"});
    }
}

// AES/EBU groups with DSD on the wire: V channels per connector, a run of group indices.
void AesDsd(Builder& b, const GroupQuery& q) {
    const bool p3d = q.dsdMapping == kMappingP3D;
    const int channels = p3d ? 2 : 3;
    int first = 0;
    const int last = p3d ? 5 : 7;
    // The SRC variant skips the channels of Front. With Sony mapping it starts at index 3, so
    // several boards get indices 3 to 7, named Rear0 Sony 1 to 3 and Rear1 Sony 1 to 2, with
    // values 4 to 8. A single board stops after three of them.
    if (q.cardType == TarnDCT_AESEBU && q.cardVariant == kernel::kDCVariantAESEBUSRC)
        first = p3d ? 2 : 3;
    int count = last - first + 1;
    if (q.boardCount == 1) count = std::min(count, 3);
    for (int i = first; i < first + count; ++i)
        b.Add(FormatW(u"%ls %ls %i", kConnectors[i / channels], p3d ? u"P3D" : u"Sony",
                      i % channels + 1),
              static_cast<ULONG>(i) + 1);
}

void PcmGroups(Builder& b, const GroupQuery& q, int factor) {
    const bool several = q.boardCount > 1;
    switch (q.cardType) {
        case TarnDCT_ADAT:
            // With several boards on the 16-slot bus an ADAT card offers only A as output and
            // nothing as input.
            if (q.zorma || !several)
                b.Add(u"A"), b.Add(u"B");
            else if (!q.input)
                b.Add(u"A");
            break;
        case TarnDCT_MADI:
            // The last group, i = 7, is "57-64" and exists only in the extended mode; otherwise
            // the list ends with "49-56".
            for (int i = 0; i < (q.madiExtended ? 8 : 7); ++i)
                b.Add(FormatW(u"%i-%i", 8 * i + 1, 8 * i + 8));
            break;
        case TarnDCT_DUAL:
            if (factor == 8) break;
            b.Add(u"Rear0 - AES/EBU");
            if (factor == 1) b.Add(u"Front - Analog");
            break;
        case TarnDCT_SDIF:
            if (factor == 1 && (!several || !q.zorma)) b.Add(u"1-8");
            break;
        case TarnDCT_TDIF:
            b.Add(u"1-8"), b.Add(u"9-16"), b.Add(u"17-24");
            break;
        case TarnDCT_AESEBU:
        case TarnDCT_AESEBU_II:
            if (factor == 1)
                b.Add(u"Front"), b.Add(u"Rear0"), b.Add(u"Rear1");
            else
                AesHighRate(b, q, factor, true);
            break;
        default:
            break;
    }
}

void HighRateGroups(Builder& b, const GroupQuery& q) {
    const bool one = q.boardCount == 1;
    const bool dsdPage = q.mode == DspRoutingMode::Dsd;
    if (q.highRateRefused) return;
    if (q.cardType == TarnDCT_SDIF) {
        b.Numbered(u"Front DSD Ch%i", 1, one ? 2 : 4);
        if (!one) b.Numbered(u"Rear0 DSD Ch%i", 1, 4);
    } else if (IsAes(q.cardType)) {
        // With DXD on the wire the DSD page gets no groups, while the DXD page accepts either wire
        // format and lists the groups of the one in use.
        if (q.wireFormat == kWireDSD)
            AesDsd(b, q);
        else if (!dsdPage)
            AesHighRate(b, q, 8, false);
    } else if (q.cardType == TarnDCT_MADI) {
        if (q.wireFormat == kWireDSD)
            b.Numbered(u"DSD Ch%i", 1, one ? 8 : 16);
        else if (!dsdPage)
            b.Numbered(u"DXD Ch%i", 1, q.madiExtended ? 8 : 7);
    }
}

}  // namespace

int RateFactor(DspRoutingMode mode) {
    switch (mode) {
        case DspRoutingMode::Pcm1FS:
            return 1;
        case DspRoutingMode::Pcm2FS:
            return 2;
        case DspRoutingMode::Pcm4FS:
            return 4;
        default:
            return 8;
    }
}

BoardGroups ListBoardGroups(const GroupQuery& query) {
    Builder b;
    if (query.mode == DspRoutingMode::Dsd || query.mode == DspRoutingMode::Dxd)
        HighRateGroups(b, query);
    else
        PcmGroups(b, query, RateFactor(query.mode));
    // The label stays empty for a board without groups.
    if (!b.out.names.empty()) b.out.label = Label(query);
    return std::move(b.out);
}

bool IsGroupValue(const GroupQuery& query, ULONG value) {
    // Values start at 1, so 0 is never a group and callers must treat an empty slot separately.
    const BoardGroups groups = ListBoardGroups(query);
    return std::find(groups.values.begin(), groups.values.end(), value) != groups.values.end();
}

// Slots below the internal buses are numbered as buses, and the rest start again from 1. With
// factor 2 and 16 bus channels, slot 1 is "Internal Buses 5-8", while slot 3 is the second free
// slot and reads "5-8".
std::u16string SlotLabel(DspRoutingMode mode, int slot, ULONG internalBusCount) {
    const int f = RateFactor(mode);
    const int buses = static_cast<int>(internalBusCount / 8);
    const bool highRate = mode == DspRoutingMode::Dsd || mode == DspRoutingMode::Dxd;
    if (slot < buses) {
        if (highRate) return FormatW(u"Internal Bus %d", slot + 1);
        return FormatW(u"Internal Buses %d-%d", 8 * slot / f + 1, (8 * slot + 8) / f);
    }
    const int j = slot - buses;
    if (highRate || f == 8) return FormatW(u"%i", j + 1);
    const int c = j * 8 / f;
    return FormatW(u"%i-%i", c + 1, c + 8 / f);
}

std::vector<std::u16string> InternalBusChoices(DspRoutingMode mode) {
    std::vector<std::u16string> out;
    if (mode == DspRoutingMode::Dxd) {
        for (int i = 0; i <= 8; ++i) out.push_back(FormatW(u"%d", i));
        return out;
    }
    // The texts count channels at the mode's own rate, so 16 TDM channels at factor 2 appear as
    // "8", still at position 2.
    for (int count : {0, 8, 16, 24, 32}) out.push_back(FormatW(u"%d", count / RateFactor(mode)));
    return out;
}

}  // namespace tarn::ui::pages
