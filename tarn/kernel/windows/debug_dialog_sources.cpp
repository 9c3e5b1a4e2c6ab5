/*
 * Collects what the routing debug dialog shows of a kernel handler and passes it on through the
 * two source classes. ReadKivoSnapshot first gathers the selected studio kernel's gains, delays
 * and connection ids, then looks up the owner of each id in a second pass. The three handler
 * readings hold the readers' lock in shared mode for their whole run and check the readable
 * back-end under it. The source classes keep no state beyond the handler reference.
 */
#include "tarn/kernel/windows/debug_dialog_sources.h"

#include <algorithm>

#include "tarn/kernel/dspcard/tm_control.h"
#include "tarn/kernel/dspcard/tm_playback.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/windows/memory_usage_source.h"

namespace tarn::kernel {

namespace {

using monitoring::KivoCell;

// Equal to KivoCell's default kind, so a cell never looked up and one nobody owns read alike. The
// owner search also uses it as its sign to go on.
constexpr ULONG kUnknownKind = 7;
// A mixer larger than this is not a studio's: the snapshot stays bounded.
constexpr ULONG kMaxChannels = 1024;

// The record of a list whose engine word is `id`.
bool FindInList(const CResourceList& list, ULONG id, KivoCell& cell) {
    // Walks positions from 0 until Get answers false. The first providing record with this engine
    // word wins, and records in another role are passed over even when the word matches. On a miss
    // the cell is left untouched, which lets the caller try list after list on the same cell.
    ResourceRecord record;
    for (LONG position = 0; list.Get(position, &record); ++position) {
        if (record.role != kRoleProvides || record.engineWord != id) continue;
        cell.kind = static_cast<ULONG>(record.kind);
        cell.index = static_cast<ULONG>(record.number);
        return true;
    }
    return false;
}

// A module's answer: the id, or 0 when it did not answer.
template <class Ask>
KivoCell Connection(Ask&& ask) {
    // An id of 0 therefore stands for no connection, and the owner search skips such cells.
    std::uint32_t id = 0;
    KivoCell cell;
    if (ask(&id) == 0) cell.id = id;
    return cell;
}

}  // namespace

monitoring::KivoSnapshot CKernelHandler::ReadKivoSnapshot(int kernel) const {
    monitoring::KivoSnapshot s;
    // Held until the return, since readable_ and the studio records are used right to the end.
    std::shared_lock readers(readersLock_);
    if (readable_ == nullptr) return s;
    const auto table = HoldTable();
    for (ULONG i = 0; i < studios_.Count(); ++i) {
        const CStudioKernel* record = studios_.At(i);
        // A studio without a kernel still gets an entry of 0, so that a place in this list stays
        // the place to pass in as `kernel`.
        s.kernels.push_back(record->Kernel() != nullptr ? record->Kernel()->StateHandle() : 0);
    }
    // With -1 or a place past the end the caller still gets the kernel list, and selected stays
    // false.
    if (kernel < 0 || static_cast<ULONG>(kernel) >= studios_.Count()) return s;
    CStudioKernel* record = studios_.At(static_cast<ULONG>(kernel));
    kivo::CHostMixerModule* mixer = record->Mixer();
    std::uint32_t n = 0;
    std::uint32_t b = 0;
    // Without the mixer's size nothing below can be laid out, so the snapshot ends here
    // unselected.
    if (mixer == nullptr || mixer->GetMixerType(&n, &b) != 0) return s;
    s.selected = true;
    // With both sides cut to 1024, the gain and delay tables hold at most 1,048,576 entries each.
    s.inputs = std::min<ULONG>(n, kMaxChannels);
    s.buses = std::min<ULONG>(b, kMaxChannels);
    // The word the kernel was made with, as the engine runs it.
    if (const dsp::KernelEngineState* state =
            record->Kernel() != nullptr ? record->Kernel()->State() : nullptr)
        s.type = state->stageMask;
    for (std::uint32_t c = 0; c < monitoring::kKivoClasses; ++c) {
        std::uint32_t inputs = 0;
        std::uint32_t buses = 0;
        // A class that does not answer keeps the zeros the arrays start with.
        if (mixer->GetAllocation(c, &inputs, &buses) != 0) continue;
        s.allocation.inputs[c] = inputs;
        s.allocation.buses[c] = buses;
    }

    // Buses run outside and inputs inside to give the [bus * inputs + input] layout: with 8
    // inputs, bus 2 and input 3 land at 19. A failed read must still push its 0, or every later
    // entry would shift.
    for (ULONG bus = 0; bus < s.buses; ++bus) {
        for (ULONG input = 0; input < s.inputs; ++input) {
            float gain = 0;
            std::int32_t delay = 0;
            if (mixer->GetGain(input, bus, &gain) != 0) gain = 0;
            if (mixer->GetDelay(input, bus, &delay) != 0) delay = 0;
            s.gains.push_back(gain);
            s.delays.push_back(delay);
        }
    }
    // A patch module the studio lacks leaves its lists empty rather than filled with zero cells,
    // so a list's length is either the full input count or 0.
    for (ULONG input = 0; input < s.inputs; ++input) {
        if (auto* direct = record->DirectRecordPatch()) {
            // Side 1 of the direct patch fills directIn and side 0 directOut.
            s.directIn.push_back(
                Connection([&](auto* v) { return direct->GetEntry(1, input, v); }));
            s.directOut.push_back(
                Connection([&](auto* v) { return direct->GetEntry(0, input, v); }));
        }
        if (auto* in = record->InPatch())
            s.inPatch.push_back(Connection([&](auto* v) { return in->GetPatch(input, v); }));
        if (auto* pre = record->PreMixOutPatch())
            for (std::uint32_t port = 0; port < 2; ++port)
                s.preMix[port].push_back(
                    Connection([&](auto* v) { return pre->GetPatch(port, 0, input, v); }));
    }
    for (ULONG bus = 0; bus < s.buses; ++bus) {
        if (auto* in = record->InPatchBus())
            s.inPatchBus.push_back(Connection([&](auto* v) { return in->GetPatch(bus, v); }));
        if (auto* post = record->PostMixOutPatch())
            for (std::uint32_t port = 0; port < 2; ++port)
                s.postMix[port].push_back(
                    Connection([&](auto* v) { return post->GetPatch(port, 0, bus, v); }));
        if (auto* gain = record->OutPatchGain())
            for (std::uint32_t column = 0; column < 4; ++column)
                s.outGain[column].push_back(
                    Connection([&](auto* v) { return gain->GetOutputSlot(column, bus, v); }));
    }

    // Who owns each id: the board's control, then each studio kernel, else nobody (7).
    const auto* dspControl = dynamic_cast<const CTMControl*>(readable_->Control());
    // The resource list serves only boards whose control is not a CTMControl; where it is one, the
    // control is asked instead.
    const CResourceList* boardList = readable_->ResourceList();
    // Changes the cell in place. The kind is set to 7 before asking, so it stays 7 unless an owner
    // is found.
    const auto resolve = [&](KivoCell& cell) {
        if (cell.id == 0) return;
        cell.kind = kUnknownKind;
        cell.index = 0;
        if (dspControl != nullptr)
            dspControl->LookupResource(cell.id, &cell.kind, &cell.index);
        else if (boardList != nullptr)
            FindInList(*boardList, cell.id, cell);
        // Stops at the first studio that provides the id: if the board and studio 0 do not know it
        // but studio 1 does, studio 1's kind and number stay and studio 2 is not asked.
        for (ULONG i = 0; cell.kind == kUnknownKind && i < studios_.Count(); ++i)
            FindInList(studios_.At(i)->Resources(), cell.id, cell);
    };
    // Pointers to the lists, so the cells inside the snapshot are resolved and not copies.
    for (auto* cells :
         {&s.directIn, &s.directOut, &s.inPatch, &s.preMix[0], &s.preMix[1], &s.inPatchBus,
          &s.postMix[0], &s.postMix[1], &s.outGain[0], &s.outGain[1], &s.outGain[2], &s.outGain[3]})
        for (KivoCell& cell : *cells) resolve(cell);
    return s;
}

bool CKernelHandler::ReadKivoCounters(ULONG& host, ULONG& dsp) const {
    std::shared_lock readers(readersLock_);
    // No back-end and a control of another type both end as null here and answer false, leaving
    // the caller's counters untouched.
    auto* control =
        readable_ != nullptr ? dynamic_cast<CTMControl*>(readable_->Control()) : nullptr;
    if (control == nullptr) return false;
    return control->GetKernelType(&host, &dsp) == 0;
}

// A count of 0 can also mean no DSP card, no playback driver or a failed read; the PCI meter's
// source keeps these apart with an empty optional.
ULONG CKernelHandler::ReadOverloadCount() const {
    std::shared_lock readers(readersLock_);
    auto* factory = dynamic_cast<COndrelFactory*>(readable_);
    if (factory == nullptr || factory->Playback() == nullptr) return 0;
    ULONG count = 0;
    if (factory->Playback()->GetPCIOverloadCount(&count) != 0) return 0;
    return count;
}

monitoring::MemoryOwner CHandlerDebugLogSource::Owner() {
    return HandlerWindowOwner(handler_);
}

monitoring::MemoryOwner CHandlerDebugKivoSource::Owner() {
    return HandlerWindowOwner(handler_);
}

monitoring::KivoSnapshot CHandlerDebugKivoSource::Snapshot(int kernel) {
    return handler_.ReadKivoSnapshot(kernel);
}

bool CHandlerDebugKivoSource::Counters(ULONG& host, ULONG& dsp) {
    return handler_.ReadKivoCounters(host, dsp);
}

ULONG CHandlerDebugKivoSource::OverloadCount() {
    return handler_.ReadOverloadCount();
}

}  // namespace tarn::kernel
