#pragma once
// What a back-end asks an effect plug-in when it loads the effect's engine code: the code's
// file name, optionally the folder the code lies in, and where the loaded code's handle goes.

#include "platform/com/unknown.h"
#include "platform/core/types.h"

// The effect's engine code.
class ITarnEffectCode : public IUnknown {
public:
    // The code's file name in task memory; the caller frees it.
    virtual HRESULT GetCodeFileName(LPWSTR* name) = 0;
    // The handle the engine gave the loaded code, for the DSP (or engine) index.
    virtual HRESULT SetCodeHandle(LONG dspIndex, ULONG handle) = 0;

protected:
    ~ITarnEffectCode() = default;
};

// {0B6C2E51-7D3A-4F1E-9A57-3C1E8D2B6F40}
inline constexpr IID IID_ITarnEffectCode{
    0x0B6C2E51, 0x7D3A, 0x4F1E, {0x9A, 0x57, 0x3C, 0x1E, 0x8D, 0x2B, 0x6F, 0x40}};
TARN_DECLARE_IID(ITarnEffectCode, IID_ITarnEffectCode);

// The folder of an effect's engine code, when the effect keeps it apart.
class ITarnEffectCodeFolder : public IUnknown {
public:
    // The folder in task memory; the caller frees it.
    virtual HRESULT GetCodeFolder(LPWSTR* folder) = 0;

protected:
    ~ITarnEffectCodeFolder() = default;
};

// {54F3AAA5-4A57-4B03-9984-A3B863D627DB}
inline constexpr IID IID_ITarnEffectCodeFolder{
    0x54F3AAA5, 0x4A57, 0x4B03, {0x99, 0x84, 0xA3, 0xB8, 0x63, 0xD6, 0x27, 0xDB}};
TARN_DECLARE_IID(ITarnEffectCodeFolder, IID_ITarnEffectCodeFolder);

// The effect's code on the native host, where it runs in the library's own process: the effect
// names a value, and takes it back with the engine's factory that runs its code.
class ITarnHostEffectCode : public IUnknown {
public:
    virtual HRESULT GetHostCodeValue(ULONG_PTR* value) = 0;
    virtual HRESULT SetHostEngine(void* factory, ULONG_PTR value) = 0;

protected:
    ~ITarnHostEffectCode() = default;
};

// {7E2D4B19-5A63-4C8E-B1F0-2D9A6C3E8B57}
inline constexpr IID IID_ITarnHostEffectCode{
    0x7E2D4B19, 0x5A63, 0x4C8E, {0xB1, 0xF0, 0x2D, 0x9A, 0x6C, 0x3E, 0x8B, 0x57}};
TARN_DECLARE_IID(ITarnHostEffectCode, IID_ITarnHostEffectCode);
