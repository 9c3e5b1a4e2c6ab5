#pragma once
// Private faces of a studio's kernel object and the links an effect offers it. The type library
// does not carry them; only the slots that the kernel and the studio call are fixed, the others
// are the effect's own and keep their places here as placeholders. Declared once, here, for both
// the studio and the kernel.

#include "platform/com/unknown.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"
#include "tarn/typelib/tarnlib_manager.h"

// {13D33CC3-6E46-11D2-BE1D-080009EE167D}
inline constexpr IID IID_ITarnKernelPrivate{
    0x13D33CC3, 0x6E46, 0x11D2, {0xBE, 0x1D, 0x08, 0x00, 0x09, 0xEE, 0x16, 0x7D}};
// {30A0C7BA-69BE-4382-AC4D-040144E08A12}
inline constexpr IID IID_ITarnKernelPrivateEx{
    0x30A0C7BA, 0x69BE, 0x4382, {0xAC, 0x4D, 0x04, 0x01, 0x44, 0xE0, 0x8A, 0x12}};
// {CC1C9217-71D9-4ABD-A3F2-EC0860F0B5BE}
inline constexpr IID IID_ITarnEffectKernelLink{
    0xCC1C9217, 0x71D9, 0x4ABD, {0xA3, 0xF2, 0xEC, 0x08, 0x60, 0xF0, 0xB5, 0xBE}};
// {16137CE2-64D3-4BB6-905F-34A68DC649B2}
inline constexpr IID IID_ITarnEffectKernelLinkEx{
    0x16137CE2, 0x64D3, 0x4BB6, {0x90, 0x5F, 0x34, 0xA6, 0x8D, 0xC6, 0x49, 0xB2}};
// {FA497AA2-59F0-11D2-A291-080009D7AED1}
inline constexpr IID IID_ITarnEffectPrivate{
    0xFA497AA2, 0x59F0, 0x11D2, {0xA2, 0x91, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};

class ITarnKernelPrivate : public IUnknown {
public:
    virtual HRESULT GetSize(ULONG* pStrips, ULONG* pBuses) = 0;
    // Engine-side addresses.
    virtual HRESULT GetBufferTables(ULONG* pStripTable, ULONG* pBusTable) = 0;

protected:
    ~ITarnKernelPrivate() = default;
};

class ITarnKernelPrivateEx : public ITarnKernelPrivate {
public:
    virtual HRESULT GetBlockCount(ULONG* pn) = 0;
    virtual HRESULT GetPlatformCode(ULONG* pn) = 0;

protected:
    ~ITarnKernelPrivateEx() = default;
};

// Effect side: how the effect's engine half joins a kernel. The handle is the engine-side
// address of the effect's record, which it allocated through the kernel.
class ITarnEffectKernelLink : public IUnknown {
public:
    virtual HRESULT LinkSlot1() = 0;
    virtual HRESULT SetKernelSlot(LONG dspIndex, ULONG* pSlot) = 0;
    virtual HRESULT AttachKernel(ITarnKernel* pKernel, ULONG* pHandle) = 0;

protected:
    ~ITarnEffectKernelLink() = default;
};

class ITarnEffectKernelLinkEx : public IUnknown {
public:
    virtual HRESULT LinkExSlot1() = 0;
    virtual HRESULT LinkExSlot2() = 0;
    virtual HRESULT LinkExSlot3() = 0;
    virtual HRESULT LinkExSlot4() = 0;
    virtual HRESULT LinkExSlot5() = 0;
    virtual HRESULT LinkExSlot6() = 0;
    virtual HRESULT LinkExSlot7() = 0;
    virtual HRESULT LinkExSlot8() = 0;
    virtual HRESULT LinkExSlot9() = 0;
    virtual HRESULT AttachKernelEx(ULONG audioMode, ITarnKernel* pKernel, ULONG* pHandle) = 0;

protected:
    ~ITarnEffectKernelLinkEx() = default;
};

// Effect side: told the studio's sampling rate when it is added; left by its kernel.
class ITarnEffectPrivate : public IUnknown {
public:
    virtual HRESULT SetSamplingRate(tagTarnSamplingRate rate) = 0;
    virtual HRESULT PrivateSlot2() = 0;
    virtual HRESULT PrivateSlot3() = 0;
    virtual HRESULT DetachKernel(ITarnKernel* pKernel) = 0;
    virtual HRESULT PrivateSlot5() = 0;
    virtual HRESULT PrivateSlot6() = 0;
    // 0 when the effect is attached to no kernel.
    virtual HRESULT GetKernelHandle(ULONG* pHandle) = 0;

protected:
    ~ITarnEffectPrivate() = default;
};

TARN_DECLARE_IID(ITarnKernelPrivate, IID_ITarnKernelPrivate);
TARN_DECLARE_IID(ITarnKernelPrivateEx, IID_ITarnKernelPrivateEx);
TARN_DECLARE_IID(ITarnEffectKernelLink, IID_ITarnEffectKernelLink);
TARN_DECLARE_IID(ITarnEffectKernelLinkEx, IID_ITarnEffectKernelLinkEx);
TARN_DECLARE_IID(ITarnEffectPrivate, IID_ITarnEffectPrivate);
