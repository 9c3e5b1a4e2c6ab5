/*
 * Acquires, releases, lists and patches resources that lie either in the board's list or in a
 * studio's own list. A handle is split into a PatchEnd, whose studio flag picks the list, and the
 * list then supplies the record with its role and engine word. Patch connects two ends and stores
 * the pair in a studio record; UnPatch finds that record again, disconnects both ends and removes
 * the pair. Calls that use the studio table hold its recursive lock throughout, so they can call
 * one another while holding it.
 */
#include "tarn/kernel/routing.h"

namespace tarn::kernel::routing {
namespace {

// Held across every call that looks a studio record up, so that the record is not deleted
// beside it (see CStudioTable).
std::unique_lock<std::recursive_mutex> HoldTable(const Lists& lists) {
    // Without a table there is nothing to lock, and Known then refuses every record.
    if (lists.studios == nullptr) return {};
    return std::unique_lock(lists.studios->Lock());
}

// Compares the pointer with those in the table, so a record can be checked before it is
// dereferenced.
bool Known(const Lists& lists, const CStudioKernel* record) {
    return lists.studios != nullptr && lists.studios->Contains(record);
}

// The studio bit is stripped from the position and kept as a flag: the studio bit combined with 3
// becomes position 3 in the record's own list, while a plain 3 is position 3 on the board.
PatchEnd EndOf(CStudioKernel* record, LONG handle) {
    const auto bits = static_cast<ULONG>(handle);
    return PatchEnd{record, static_cast<LONG>(bits & ~kStudioResourceBit),
                    (bits & kStudioResourceBit) != 0};
}

// The list an end lies in; null for a studio end whose record the handler does not hold.
CResourceList* ListOf(const Lists& lists, const PatchEnd& end) {
    if (!end.studioList) return lists.board;
    return Known(lists, end.record) ? &end.record->Resources() : nullptr;
}

// Roles 0 and 1 are written where the engine reads them; role 2 has nothing to undo.
void Disconnect(const Lists& lists, const PatchEnd& end) {
    CResourceList* list = ListOf(lists, end);
    ResourceRecord r;
    if (list == nullptr || !list->Get(end.position, &r) || r.role == kRoleProvides) return;
    // Writing 0 is the disconnect. The result is dropped, because callers go on with the other end
    // and remove the patch in any case.
    list->Connect(end.position, 0);
}

HRESULT Signal(CStudioKernel* owner) {
    if (owner == nullptr || owner->Kernel() == nullptr) return E_FAIL;
    return owner->Kernel()->SignalUpdate() == 0 ? S_OK : E_FAIL;
}

// Makes the checks shared by the acquiring calls and takes nothing itself. An S_OK means that the
// board list exists, the handle pointer is set, the mode is shared or exclusive and, for a studio
// request, the record is in the table.
HRESULT Acquire(const Lists& lists, CStudioKernel* record, bool studio, LONG kind,
                tagTarnOwnerMode mode, LONG* handle) {
    if (lists.board == nullptr) return E_FAIL;
    if (handle == nullptr) return E_POINTER;
    const LONG internal = InternalOwnerMode(mode);
    if (internal < 0) return E_INVALIDARG;
    if (studio && !Known(lists, record)) return E_INVALIDARG;
    (void)kind;
    return S_OK;
}

template <class Request>
HRESULT AcquireStudio(const Lists& lists, CStudioKernel* record, LONG kind, ULONG number,
                      tagTarnOwnerMode mode, LONG* handle) {
    const HRESULT checked = Acquire(lists, record, true, kind, mode, handle);
    if (checked != S_OK) return checked;
    const LONG internal = InternalOwnerMode(mode);
    // The position goes into a local first, so a failure in both lists leaves the caller's handle
    // untouched.
    LONG local = -1;
    HRESULT hr = lists.board->Acquire(kind, static_cast<LONG>(number), internal, &local);
    if (hr == S_OK) {
        *handle = local;
        return S_OK;
    }
    // Reached on any refusal by the board, including a matching board resource that is already
    // taken. The answer of this second try is the one returned.
    hr = record->Resources().Acquire(kind, static_cast<LONG>(number), internal, &local);
    if (hr == S_OK) *handle = static_cast<LONG>(static_cast<ULONG>(local) | kStudioResourceBit);
    return hr;
}

}  // namespace

HRESULT AcquireSource(const Lists& lists, const tagTarnSOURCE* source, LONG* handle) {
    if (source == nullptr) return E_POINTER;
    const LONG kind = KindOfSourceType(source->nSourceType);
    const HRESULT checked = Acquire(lists, nullptr, false, kind, source->nSourceOwnerMode, handle);
    if (checked != S_OK) return checked;
    // A type without a kind arrives here as kNoKind and is refused by the list with
    // E_ACCESSDENIED.
    return lists.board->Acquire(kind, static_cast<LONG>(source->uSourceID),
                                InternalOwnerMode(source->nSourceOwnerMode), handle);
}

HRESULT AcquireTarget(const Lists& lists, const tagTarnTARGET* target, LONG* handle) {
    if (target == nullptr) return E_POINTER;
    const LONG kind = KindOfTargetType(target->nTargetType);
    const HRESULT checked = Acquire(lists, nullptr, false, kind, target->nTargetOwnerMode, handle);
    if (checked != S_OK) return checked;
    return lists.board->Acquire(kind, static_cast<LONG>(target->uTargetID),
                                InternalOwnerMode(target->nTargetOwnerMode), handle);
}

HRESULT ReleaseResource(const Lists& lists, LONG handle) {
    if (lists.board == nullptr) return E_FAIL;
    // The handle is used as a plain board position; handles that may carry the studio bit go
    // through ReleaseStudioResource.
    return lists.board->Release(handle);
}

HRESULT AcquireStudioSource(const Lists& lists, CStudioKernel* record, const tagTarnSOURCE* source,
                            LONG* handle) {
    const auto table = HoldTable(lists);
    if (source == nullptr) return E_POINTER;
    return AcquireStudio<tagTarnSOURCE>(lists, record, KindOfSourceType(source->nSourceType),
                                        source->uSourceID, source->nSourceOwnerMode, handle);
}

HRESULT AcquireStudioTarget(const Lists& lists, CStudioKernel* record, const tagTarnTARGET* target,
                            LONG* handle) {
    const auto table = HoldTable(lists);
    if (target == nullptr) return E_POINTER;
    return AcquireStudio<tagTarnTARGET>(lists, record, KindOfTargetType(target->nTargetType),
                                        target->uTargetID, target->nTargetOwnerMode, handle);
}

HRESULT ReleaseStudioResource(const Lists& lists, CStudioKernel* record, LONG handle) {
    const auto table = HoldTable(lists);
    if (lists.board == nullptr) return E_FAIL;
    const PatchEnd end = EndOf(record, handle);
    CResourceList* list = ListOf(lists, end);
    // Null means that a studio handle came with a record outside the table. A board handle does
    // not need a known record here.
    if (list == nullptr) return E_INVALIDARG;
    return list->Release(end.position);
}

HRESULT GetResourceState(const Lists& lists, LONG handle, ULONG* state) {
    if (lists.board == nullptr) return E_FAIL;
    ResourceRecord r;
    if (!lists.board->Get(handle, &r)) return E_INVALIDARG;
    // A null state is allowed and turns the call into a test of whether the handle lies in the
    // list.
    if (state != nullptr) *state = r.engineWord;
    return S_OK;
}

HRESULT ListResources(const Lists& lists, void* resources, SourceAdder onSource,
                      TargetAdder onTarget, LONG listFree, LONG listUsed, bool filterOn,
                      LONG sourceType) {
    if (lists.board == nullptr) return E_FAIL;
    // The filter goes through the source table, so with filterOn set no targets are listed, and an
    // unknown source type lists nothing.
    return lists.board->Enumerate(resources, onSource, onTarget, listFree, listUsed, filterOn,
                                  KindOfSourceType(sourceType));
}

HRESULT ListStudioResources(CStudioKernel* record, void* resources, SourceAdder onSource,
                            TargetAdder onTarget, LONG listFree, LONG listUsed) {
    if (record == nullptr) return E_INVALIDARG;
    // The filter is off, so kNoKind only fills the argument.
    return record->Resources().Enumerate(resources, onSource, onTarget, listFree, listUsed, false,
                                         kNoKind);
}

// Connects two ends in one of two ways, depending on their roles. If exactly one end provides an
// engine word, that word is written to the other end. If neither provides one and one of them is a
// mixer, both are pointed at a strip input that lies between them. The two ends may be given in
// either order.
HRESULT Patch(const Lists& lists, CStudioKernel* record1, CStudioKernel* record2, LONG handle1,
              LONG handle2) {
    const auto table = HoldTable(lists);
    if (lists.board == nullptr) return E_FAIL;
    const PatchEnd e1 = EndOf(record1, handle1);
    const PatchEnd e2 = EndOf(record2, handle2);
    CResourceList* list1 = ListOf(lists, e1);
    CResourceList* list2 = ListOf(lists, e2);
    ResourceRecord r1, r2;
    if (list1 == nullptr || list2 == nullptr || !list1->Get(e1.position, &r1) ||
        !list2->Get(e2.position, &r2))
        return E_INVALIDARG;
    // Records given for board ends must be the handler's too: the patch is kept in them.
    if ((record1 != nullptr && !Known(lists, record1)) ||
        (record2 != nullptr && !Known(lists, record2)))
        return E_INVALIDARG;
    // The source end is put first, so a source and a target give the same pair whichever was
    // passed as handle1, and HasPatch and UnPatch can match it.
    const PatchRecord patch = IsSourceKind(r1.kind) ? PatchRecord{e1, e2} : PatchRecord{e2, e1};

    const bool provides1 = r1.role == kRoleProvides;
    const bool provides2 = r2.role == kRoleProvides;
    if (provides1 != provides2) {
        // The patch is kept by the record of the end that gets written. If that end came without a
        // record there is nowhere to keep the patch, so the call fails before anything is
        // connected.
        CStudioKernel* owner = !provides1 && record1 != nullptr   ? record1
                               : !provides2 && record2 != nullptr ? record2
                                                                  : nullptr;
        if (owner == nullptr) return E_FAIL;
        // Repeating a patch changes nothing: no word is written and no update is signalled.
        if (owner->HasPatch(patch)) return S_OK;
        // A studio end takes one patch: the one it had goes.
        if (e1.studioList)
            UnPatchByHandle(lists, record1, handle1);
        else if (e2.studioList)
            UnPatchByHandle(lists, record2, handle2);
        // From here a failure leaves the earlier patch of a studio end undone and the new one
        // unrecorded.
        const HRESULT hr = provides1 ? list2->Connect(e2.position, r1.engineWord)
                                     : list1->Connect(e1.position, r2.engineWord);
        if (hr != S_OK) return hr;
        owner->AddPatch(patch);
        // The patch is already recorded, so a failure from here means that the update was not
        // signalled, not that the patch is missing.
        return Signal(owner);
    }

    if (record1 == nullptr) return E_FAIL;
    if (record1->HasPatch(patch)) return S_OK;
    const bool mixer1 = r1.kind == kKindMixer && r2.role == 0;
    const bool mixer2 = r2.kind == kKindMixer && r1.role == 0;
    // Both ends have the same providing state here, so provides1 means that two providers were
    // given and nothing would read either word.
    if (provides1 || (!mixer1 && !mixer2)) return E_NOTIMPL;
    // The answer is ignored, since E_INVALIDARG is normal when the end had no patch.
    UnPatchByHandle(lists, record1, handle1);
    const PatchEnd& plainEnd = mixer1 ? e2 : e1;
    const PatchEnd& mixerEnd = mixer1 ? e1 : e2;
    CResourceList* plainList = mixer1 ? list2 : list1;
    CResourceList* mixerList = mixer1 ? list1 : list2;
    const ResourceRecord& plain = mixer1 ? r2 : r1;
    LONG input = -1;
    ResourceRecord strip;
    // The strip input is sought in the plain end's list under the plain end's number: a plain end
    // numbered 5 needs strip input 5 beside it.
    if (plainList->Find(kKindMixerStripInput, plain.number, &input) != S_OK ||
        !plainList->Get(input, &strip))
        return E_INVALIDARG;
    HRESULT hr = plainList->Connect(plainEnd.position, strip.engineWord);
    if (hr != S_OK) return hr;
    hr = mixerList->Connect(mixerEnd.position, strip.engineWord);
    if (hr != S_OK) {
        // Takes back the first half, so a failed mixer patch does not leave the plain end
        // connected with no record of it.
        plainList->Connect(plainEnd.position, 0);
        return hr;
    }
    // Kept with its records, so that it is found and undone like any other patch.
    record1->AddPatch(patch);
    return S_OK;
}

HRESULT UnPatch(const Lists& lists, CStudioKernel* record1, CStudioKernel* record2, LONG handle1,
                LONG handle2) {
    const auto table = HoldTable(lists);
    if (lists.board == nullptr) return E_FAIL;
    const PatchEnd e1 = EndOf(record1, handle1);
    const PatchEnd e2 = EndOf(record2, handle2);
    CResourceList* list1 = ListOf(lists, e1);
    CResourceList* list2 = ListOf(lists, e2);
    ResourceRecord r1, r2;
    if (list1 == nullptr || list2 == nullptr || !list1->Get(e1.position, &r1) ||
        !list2->Get(e2.position, &r2))
        return E_INVALIDARG;
    const bool firstIs1 = IsSourceKind(r1.kind);
    const PatchRecord patch = firstIs1 ? PatchRecord{e1, e2} : PatchRecord{e2, e1};
    const ResourceRecord& firstRecord = firstIs1 ? r1 : r2;
    const ResourceRecord& secondRecord = firstIs1 ? r2 : r1;
    CStudioKernel* owner = nullptr;
    if (firstRecord.role != kRoleProvides && patch.first.record != nullptr)
        owner = patch.first.record;
    else if (secondRecord.role != kRoleProvides && patch.second.record != nullptr)
        owner = patch.second.record;
    // A mixer patch lies in the list of the record it was made with.
    CStudioKernel* holder = nullptr;
    // The owner by role comes first, then the records passed in. Each is checked against the table
    // before use, so a stale pointer is skipped rather than read.
    for (CStudioKernel* candidate : {owner, record1, record2}) {
        if (candidate != nullptr && Known(lists, candidate) && candidate->HasPatch(patch)) {
            holder = candidate;
            break;
        }
    }
    // When no end could own such a patch, its absence counts as success; otherwise the caller
    // named a patch that does not exist.
    if (holder == nullptr) return owner == nullptr ? S_OK : E_INVALIDARG;
    // Both ends: a board-list end left connected keeps reading a bus that may be freed.
    Disconnect(lists, patch.first);
    Disconnect(lists, patch.second);
    holder->RemovePatch(patch);
    Signal(holder);
    return S_OK;
}

HRESULT UnPatchByHandle(const Lists& lists, CStudioKernel* record, LONG handle) {
    const auto table = HoldTable(lists);
    if (!Known(lists, record)) return E_INVALIDARG;
    // A local vector is needed, because UnPatch removes entries from the record's list during the
    // loop.
    const std::vector<PatchRecord> patches = record->PatchesOf(EndOf(record, handle));
    if (patches.empty()) return E_INVALIDARG;
    // Each goes whatever another answers; the first failure is the answer.
    HRESULT first = S_OK;
    for (const PatchRecord& patch : patches) {
        const HRESULT hr = UnPatch(lists, patch.first.record, patch.second.record,
                                   patch.first.Handle(), patch.second.Handle());
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

HRESULT ResetPatches(const Lists& lists, CStudioKernel* record) {
    const auto table = HoldTable(lists);
    if (lists.board == nullptr) return E_FAIL;
    if (!Known(lists, record)) return E_INVALIDARG;
    // Ends in a record that has left the table are passed over by Disconnect, and the patch is
    // still dropped with the rest.
    for (const PatchRecord& patch : record->Patches()) {
        Disconnect(lists, patch.first);
        Disconnect(lists, patch.second);
    }
    record->ClearPatches();
    return S_OK;
}

HRESULT IsResourcePatched(const Lists& lists, CStudioKernel* record, LONG handle, LONG* patched) {
    const auto table = HoldTable(lists);
    if (!Known(lists, record) || patched == nullptr) return E_INVALIDARG;
    *patched = record->FindPatch(EndOf(record, handle), nullptr) ? 1 : 0;
    return S_OK;
}

// Meant to run while the record is still in the table: once it has left, ListOf no longer finds
// its list and its own ends stay connected.
void UnPatchEndsIn(const Lists& lists, CStudioKernel* record) {
    const auto table = HoldTable(lists);
    if (lists.studios == nullptr) return;
    for (ULONG i = 0; i < lists.studios->Count(); ++i) {
        CStudioKernel* other = lists.studios->At(i);
        if (other == record) continue;
        for (const PatchRecord& patch : other->Patches()) {
            // A board end also carries the record it was patched with, so the pointer is compared
            // whichever list the end lies in. Otherwise another studio's patch could keep naming
            // this record.
            const bool inRecord = (patch.first.studioList && patch.first.record == record) ||
                                  (patch.second.studioList && patch.second.record == record) ||
                                  patch.first.record == record || patch.second.record == record;
            if (!inRecord) continue;
            Disconnect(lists, patch.first);
            Disconnect(lists, patch.second);
            other->RemovePatch(patch);
        }
    }
    // The record's own patches were skipped in the loop and are undone together here.
    ResetPatches(lists, record);
}

}  // namespace tarn::kernel::routing
