/*
 * Keeps an ordered list of resource records, each identified by its position, and translates
 * public source and target types into the internal kinds those records carry. Records enter
 * through Append, directly or through the two static callbacks, and Renumber then gives them the
 * numbers valid at one sampling rate. Acquire looks a record up by kind and number and hands out
 * its position as a handle, which Release takes back. Connect writes an engine word through the
 * function stored in the record. One recursive lock guards the records.
 */
#include "tarn/kernel/resource_list.h"

#include <array>

namespace tarn::kernel {
namespace {

// Indexed by source type; slot 0 is a filler because types start at 1. Type 8 gives kind 13 and
// type 15, the last, gives kind 25.
constexpr std::array<LONG, 16> kSourceKinds = {-1, 0,  1,  3,  4,  6,  7,  8,
                                               13, 15, 16, 17, 18, 20, 23, 25};
// Same layout for targets: type 1 gives kind 2 and type 10 gives kind 24. Type 2 gives the mixer
// bus, which IsTargetKind does not count as a target, so Enumerate does not list it.
constexpr std::array<LONG, 11> kTargetKinds = {-1, 2, 5, 9, 10, 12, 14, 19, 21, 22, 24};

}  // namespace

LONG KindOfSourceType(LONG type) {
    // Type 0, negative types and types past the table give kNoKind, which Acquire answers with
    // E_ACCESSDENIED.
    return type > 0 && static_cast<size_t>(type) < kSourceKinds.size() ? kSourceKinds[type]
                                                                       : kNoKind;
}

LONG KindOfTargetType(LONG type) {
    return type > 0 && static_cast<size_t>(type) < kTargetKinds.size() ? kTargetKinds[type]
                                                                       : kNoKind;
}

bool IsTargetKind(LONG kind) {
    switch (kind) {
        case 2:
        case 9:
        case 10:
        case 12:
        case 14:
        case 19:
        case 21:
        case 22:
        case 24:
            return true;
        default:
            return false;
    }
}

bool IsSourceKind(LONG kind) {
    // Anything from 0 to 25 that is not a target, a bus or a strip input counts as a source, so a
    // new target kind left out of IsTargetKind would be listed as a source.
    return kind >= 0 && kind <= 25 && !IsTargetKind(kind) && kind != kKindMixerBus &&
           kind != kKindMixerStripInput;
}

LONG SourceTypeOfKind(LONG kind) {
    switch (kind) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 3:
            return 3;
        case 4:
            return 4;
        case 6:
            return 5;
        case 7:
            return 6;
        case 8:
            return 7;
        case 13:
            return 8;
        case 15:
            return 9;
        case 16:
            return 10;
        case 17:
            return 11;
        case 25:
            return 15;
        // Kinds 18, 20 and 23 end here although kSourceKinds holds them; Enumerate lists them with
        // type 0.
        default:
            return 0;
    }
}

LONG TargetTypeOfKind(LONG kind) {
    switch (kind) {
        case 2:
            return 1;
        case 9:
            return 3;
        case 10:
            return 4;
        case 12:
            return 5;
        case 14:
            return 6;
        case 24:
            return 10;
        default:
            return 0;
    }
}

// Translates case by case because the two numberings swap shared and exclusive. Callers detect the
// -1 with a sign test.
LONG InternalOwnerMode(tagTarnOwnerMode mode) {
    switch (mode) {
        case TarnOM_SHARED:
            return kOwnerShared;
        case TarnOM_EXCLUSIVE:
            return kOwnerExclusive;
        default:
            return -1;
    }
}

tagTarnOwnerMode TypeLibraryOwnerMode(LONG internal) {
    switch (internal) {
        case kOwnerShared:
            return TarnOM_SHARED;
        case kOwnerExclusive:
            return TarnOM_EXCLUSIVE;
        default:
            return TarnOM_NONE;
    }
}

HRESULT CResourceList::Append(const ResourceRecord& record) {
    std::lock_guard lock(lock_);
    ResourceRecord copy = record;
    // Renumber overwrites number, so the number first offered is kept here. Owner and use count
    // are reset, so a record enters the list free whatever the caller's copy held.
    copy.offeredNumber = record.number;
    copy.ownerMode = kOwnerNone;
    copy.useCount = 0;
    records_.push_back(copy);
    return S_OK;
}

LONG CResourceList::AppendFromAttach(void* context, ULONG kind, ULONG direction, ULONG number,
                                     ULONG item, ULONG writer, LONG rate) {
    auto* target = static_cast<AttachContext*>(context);
    ResourceRecord record;
    record.kind = static_cast<LONG>(kind);
    record.role = static_cast<LONG>(direction);
    record.number = static_cast<LONG>(number);
    record.maxRateHz = rate;
    if (record.role == kRoleProvides) {
        // For a providing resource the item is itself the engine address that the other end will
        // read.
        record.engineWord = item;
    } else if (writer != 0 && target->allocator != nullptr) {
        // The engine reads the word at `item`: it is written in place.
        record.connect = &kivo::HostWriteValue;
        record.context = static_cast<std::uint32_t*>(target->allocator->Map(item, 4));
        // With no mapping there is nowhere to write, so the record stays in the list and Connect
        // answers E_FAIL for it.
        if (record.context == nullptr) record.connect = nullptr;
    }
    return target->list->Append(record) == S_OK ? 0 : 1;
}

std::int32_t CResourceList::AppendFromModule(void* user, std::uint32_t kind,
                                             std::uint32_t direction, std::uint32_t index,
                                             dsp::LiveEntry* entry, kivo::HostValueWriter writer,
                                             std::uint32_t* address, std::int32_t maxRate) {
    auto* target = static_cast<AttachContext*>(user);
    ResourceRecord record;
    record.kind = static_cast<LONG>(kind);
    record.role = static_cast<LONG>(direction);
    record.number = static_cast<LONG>(index);
    record.maxRateHz = maxRate;
    if (record.role == kRoleProvides) {
        // Connect functions hand the engine its own address of the entry.
        const std::uintptr_t offset =
            target->allocator != nullptr ? target->allocator->GetOffset() : 0;
        // For example, an entry at 0x70001000 with an offset of 0x70000000 is stored as 0x1000.
        // Without an allocator the offset is 0 and the address is kept as it is.
        record.engineWord = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(entry) - offset);
    } else {
        record.connect = writer;
        record.context = address;
    }
    return target->list->Append(record) == S_OK ? 0 : 1;
}

// Numbers run per kind in list order and skip records the rate rules out. At 96000 Hz, three
// records of kind 0 with limits of -1, 48000 and -1 get 0, -1 and 1.
void CResourceList::Renumber(LONG rateHz) {
    std::lock_guard lock(lock_);
    rateHz_ = rateHz;
    std::array<LONG, 26> next{};
    next[kKindPostMixPlayStream] = kFirstPostMixPlayStream;
    LONG previous = 0;
    for (ResourceRecord& r : records_) {
        // The unsigned comparison makes a negative limit other than -1 count as very high, so it
        // rules nothing out.
        if (r.maxRateHz != -1 && static_cast<ULONG>(r.maxRateHz) < static_cast<ULONG>(rateHz)) {
            r.number = -1;
        } else if (r.kind == kKindMixerBus) {
            // A bus shares the number of the record just before it, so the order of appending
            // matters; after an unavailable record the bus gets -1 too.
            r.number = previous;
        } else if (r.kind >= 0 && static_cast<size_t>(r.kind) < next.size()) {
            r.number = next[static_cast<size_t>(r.kind)]++;
        }
        previous = r.number;
    }
}

HRESULT CResourceList::Find(LONG kind, LONG number, LONG* position) const {
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].kind == kind && records_[i].number == number) {
            if (position != nullptr) *position = static_cast<LONG>(i);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CResourceList::Acquire(LONG kind, LONG number, LONG ownerMode, LONG* handle) {
    if (handle == nullptr) return E_POINTER;
    // A record left at owner 0 with a use count would let an exclusive request take it.
    if (ownerMode != kOwnerShared && ownerMode != kOwnerExclusive) return E_INVALIDARG;
    // Numbers of resources absent at this rate are -1: nothing asks for them.
    if (kind == kNoKind || number < 0) return E_ACCESSDENIED;
    std::lock_guard lock(lock_);
    // Several records may carry the same kind and number. One that is taken is passed over and the
    // search goes on to the next match.
    for (size_t i = 0; i < records_.size(); ++i) {
        ResourceRecord& r = records_[i];
        if (r.kind != kind || r.number != number) continue;
        if (r.ownerMode == kOwnerExclusive) continue;
        if (ownerMode == kOwnerExclusive && r.ownerMode == kOwnerShared) continue;
        r.ownerMode = ownerMode;
        // Shared users add up on one record: after two shared requests it takes two releases
        // before an exclusive one can succeed.
        ++r.useCount;
        *handle = static_cast<LONG>(i);
        return S_OK;
    }
    return E_ACCESSDENIED;
}

HRESULT CResourceList::Release(LONG handle) {
    std::lock_guard lock(lock_);
    if (!InList(handle)) return E_INVALIDARG;
    ResourceRecord& r = records_[static_cast<size_t>(handle)];
    // Refusing a release too many keeps the count from going negative, which would make a free
    // record look used.
    if (r.useCount == 0) return E_INVALIDARG;
    if (--r.useCount == 0) r.ownerMode = kOwnerNone;
    return S_OK;
}

bool CResourceList::Get(LONG position, ResourceRecord* record) const {
    std::lock_guard lock(lock_);
    if (!InList(position)) return false;
    if (record != nullptr) *record = records_[static_cast<size_t>(position)];
    return true;
}

HRESULT CResourceList::Connect(LONG position, ULONG value) {
    std::lock_guard lock(lock_);
    if (!InList(position)) return E_INVALIDARG;
    const ResourceRecord& r = records_[static_cast<size_t>(position)];
    if (r.connect == nullptr) return E_FAIL;
    // The stored function runs under the list's lock and reports success as 0.
    return r.connect(r.context, value) == 0 ? S_OK : E_FAIL;
}

HRESULT CResourceList::Enumerate(void* resources, SourceAdder onSource, TargetAdder onTarget,
                                 LONG listFree, LONG listUsed, bool filterOn, LONG kind) const {
    std::lock_guard lock(lock_);
    for (const ResourceRecord& r : records_) {
        if (filterOn && r.kind != kind) continue;
        if (r.number == -1) continue;
        // A shared record in use is both usable and used, so either flag lists it. An exclusively
        // held one appears only when listUsed is set.
        const bool usable = r.useCount == 0 || r.ownerMode == kOwnerShared;
        if (!((usable && listFree != 0) || (r.useCount != 0 && listUsed != 0))) continue;
        HRESULT hr = S_OK;
        if (IsSourceKind(r.kind)) {
            const tagTarnSOURCE source{static_cast<tagTarnSourceType>(SourceTypeOfKind(r.kind)),
                                       static_cast<ULONG>(r.number),
                                       TypeLibraryOwnerMode(r.ownerMode)};
            if (onSource != nullptr) hr = onSource(resources, &source);
        } else if (IsTargetKind(r.kind)) {
            const tagTarnTARGET target{static_cast<tagTarnTargetType>(TargetTypeOfKind(r.kind)),
                                       static_cast<ULONG>(r.number),
                                       TypeLibraryOwnerMode(r.ownerMode)};
            if (onTarget != nullptr) hr = onTarget(resources, &target);
        }
        // Internal kinds (buses, strip inputs) are patch ends, not things to list.
        if (hr < 0) return hr;
    }
    return S_OK;
}

ULONG CResourceList::Count() const {
    std::lock_guard lock(lock_);
    return static_cast<ULONG>(records_.size());
}

bool CResourceList::Clear() {
    std::lock_guard lock(lock_);
    // All records are checked before anything is erased, so a refusal leaves the list whole. The
    // rate from the last Renumber is kept.
    for (const ResourceRecord& r : records_)
        if (r.useCount != 0 || r.ownerMode != kOwnerNone) return false;
    records_.clear();
    return true;
}

LONG CResourceList::RateHz() const {
    std::lock_guard lock(lock_);
    return rateHz_;
}

}  // namespace tarn::kernel
