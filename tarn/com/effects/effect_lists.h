#pragma once
// The effect lists handed to the host: one record per effect factory the manager loaded, in
// list order, in task memory.

#include <cstddef>

#include "platform/com/unknown.h"
#include "tarn/com/state/effect_factories.h"
#include "tarn/typelib/tarnlib.h"

// The extended effect record of ListEffectsEx (1572 bytes).
struct tagTarnEffectDescriptionEx {
    GUID uidUID;
    WCHAR pwcsName[256];
    GUID uidUserInterfaceUID;
    WCHAR pwcsInfo1[256];
    WCHAR pwcsInfo2[256];
    // 4 when the factory offers no information texts.
    DWORD dwInfoState;
};
static_assert(sizeof(tagTarnEffectDescriptionEx) == 1572 &&
              alignof(tagTarnEffectDescriptionEx) == 4);
static_assert(offsetof(tagTarnEffectDescriptionEx, pwcsName) == 16);
static_assert(offsetof(tagTarnEffectDescriptionEx, uidUserInterfaceUID) == 528);
static_assert(offsetof(tagTarnEffectDescriptionEx, pwcsInfo1) == 544);
static_assert(offsetof(tagTarnEffectDescriptionEx, pwcsInfo2) == 1056);
static_assert(offsetof(tagTarnEffectDescriptionEx, dwInfoState) == 1568);

// Two information texts an effect factory may offer beside its name; each in task memory,
// freed by the caller.
class ITarnEffectFactoryInfo : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT GetInfo1(LPWSTR* pwcsText) = 0;
    virtual HRESULT GetInfo2(LPWSTR* pwcsText) = 0;

protected:
    ~ITarnEffectFactoryInfo() = default;
};

// {32243CBE-9313-4376-BB3F-9AB6BACDDF2D}
inline constexpr IID IID_ITarnEffectFactoryInfo{
    0x32243CBE, 0x9313, 0x4376, {0xBB, 0x3F, 0x9A, 0xB6, 0xBA, 0xCD, 0xDF, 0x2D}};
TARN_DECLARE_IID(ITarnEffectFactoryInfo, IID_ITarnEffectFactoryInfo);

namespace tarn::com {

// The effect that no list shows.
inline constexpr GUID kHiddenEffectUID{
    0x639A557C, 0x2CB6, 0x4ED7, {0xB3, 0xB7, 0x69, 0x32, 0x32, 0xF4, 0xBC, 0x97}};

// Copies a zero-terminated text into a field of `units` units, terminator included: a longer
// text is cut, never between the two halves of a surrogate pair. A null text leaves it empty.
void CopyBoundedText(WCHAR* field, std::size_t units, const WCHAR* text);

// Both answer S_OK with a block of room for every factory and the count of records kept;
// with no factory the count is 0 and the array pointer is left as it was. E_OUTOFMEMORY
// when the block cannot be had; E_INVALIDARG for a null out pointer.
HRESULT ListEffectDescriptions(const CEffectFactoryExList& factories,
                               tagTarnEffectDescription** records, ULONG* count);
HRESULT ListEffectDescriptionsEx(const CEffectFactoryExList& factories,
                                 tagTarnEffectDescriptionEx** records, ULONG* count);

}  // namespace tarn::com
