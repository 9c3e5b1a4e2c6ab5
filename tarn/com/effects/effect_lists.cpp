/*
 * Builds the host's effect lists by asking each factory for its identifiers and texts and packing
 * the answers into one task-memory block. List does the walk for both record types: FillCommon
 * sets the fields they share, and a fill callback adds the rest. Texts arrive in task memory of
 * their own, are cut to the size of their field and are then freed.
 */
#include "tarn/com/effects/effect_lists.h"

#include <cstring>

#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"

namespace tarn::com {

namespace {

bool IsHighSurrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// Takes a text from task memory into the field and frees it.
void TakeText(WCHAR* field, std::size_t units, LPWSTR text) {
    CopyBoundedText(field, units, text);
    CoTaskMemFree(text);
}

// What both records share: identifier, name and user-interface identifier. False for the
// hidden effect, whose record the next factory writes over.
template <typename Record>
bool FillCommon(ITarnEffectFactoryEx* factory, Record& record) {
    factory->GetUID(&record.uidUID);
    // The test comes before the name is asked for, so a skipped factory leaves no text to free.
    if (record.uidUID == kHiddenEffectUID) return false;
    LPWSTR name = nullptr;
    if (SUCCEEDED(factory->GetName(&name)))
        TakeText(record.pwcsName, std::size(record.pwcsName), name);
    factory->GetUserInterfaceUID(&record.uidUserInterfaceUID);
    return true;
}

void FillInfo(ITarnEffectFactoryEx* factory, tagTarnEffectDescriptionEx& record) {
    platform::com::ComPtr<ITarnEffectFactoryInfo> info;
    void* p = nullptr;
    if (FAILED(factory->QueryInterface(IID_ITarnEffectFactoryInfo, &p)) || p == nullptr) {
        record.pwcsInfo1[0] = 0;
        record.pwcsInfo2[0] = 0;
        record.dwInfoState = 4;
        return;
    }
    // QueryInterface has already counted a reference; Attach takes it over without adding one, and
    // info releases it on return.
    info.Attach(static_cast<ITarnEffectFactoryInfo*>(p));
    LPWSTR text = nullptr;
    if (SUCCEEDED(info->GetInfo1(&text)))
        TakeText(record.pwcsInfo1, std::size(record.pwcsInfo1), text);
    // The first text is already freed. Without this reset, a GetInfo2 that succeeds without
    // setting the pointer would have it freed twice.
    text = nullptr;
    if (SUCCEEDED(info->GetInfo2(&text)))
        TakeText(record.pwcsInfo2, std::size(record.pwcsInfo2), text);
}

template <typename Record, typename Fill>
HRESULT List(const CEffectFactoryExList& factories, Record** records, ULONG* count, Fill fill) {
    if (records == nullptr || count == nullptr) return E_INVALIDARG;
    const std::size_t n = factories.size();
    if (n == 0) {
        *count = 0;
        return S_OK;
    }
    auto* block = static_cast<Record*>(CoTaskMemAlloc(n * sizeof(Record)));
    if (block == nullptr) return E_OUTOFMEMORY;
    // A factory whose calls fail leaves its fields empty rather than uninitialised.
    std::memset(block, 0, n * sizeof(Record));
    ULONG kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // kept moves only for a record that stays. With three factories and the second hidden, the
        // second is begun in slot 1, then the third clears that slot and takes it, and kept ends
        // at 2.
        Record& record = block[kept];
        record = Record{};
        ITarnEffectFactoryEx* factory = factories.at(i);
        if (factory == nullptr || !FillCommon(factory, record)) continue;
        fill(factory, record);
        ++kept;
    }
    // A hidden last factory leaves its identifier in this slot, so it is cleared before the host
    // gets the block.
    if (kept < n) block[kept] = Record{};
    *records = block;
    *count = kept;
    return S_OK;
}

}  // namespace

void CopyBoundedText(WCHAR* field, std::size_t units, const WCHAR* text) {
    if (units == 0) return;
    std::size_t n = 0;
    // One unit is held back for the terminator: in a field of 4, "abcdef" stops at n = 3 and
    // becomes "abc". If the third unit were a high surrogate, n would drop to 2.
    if (text != nullptr)
        while (n + 1 < units && text[n] != 0) ++n;
    // A cut right after the first half of a pair would leave half a character.
    if (text != nullptr && text[n] != 0 && n > 0 && IsHighSurrogate(text[n - 1])) --n;
    if (n > 0) std::memcpy(field, text, n * sizeof(WCHAR));
    field[n] = 0;
}

HRESULT ListEffectDescriptions(const CEffectFactoryExList& factories,
                               tagTarnEffectDescription** records, ULONG* count) {
    return List(factories, records, count, [](ITarnEffectFactoryEx*, tagTarnEffectDescription&) {});
}

HRESULT ListEffectDescriptionsEx(const CEffectFactoryExList& factories,
                                 tagTarnEffectDescriptionEx** records, ULONG* count) {
    return List(factories, records, count, FillInfo);
}

}  // namespace tarn::com
