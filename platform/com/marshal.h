#pragma once
// The free-threaded marshaler. Objects that any thread may call aggregate one and answer IMarshal
// through it, as free-threaded objects do. Every caller lives in the object's own process and
// there are no apartments, so nothing is ever marshaled: the methods that would write or read a
// stream answer E_NOTIMPL, and the marshaler's part is to make QueryInterface answer as it should.

#include "platform/com/runtime.h"

class IStream;

// {00000003-0000-0000-C000-000000000046}
inline constexpr IID IID_IMarshal{0x00000003, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IMarshal : public IUnknown {
public:
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext,
                                      void* pvDestContext, DWORD mshlflags, CLSID* pCid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext,
                                      void* pvDestContext, DWORD mshlflags, DWORD* pSize) = 0;
    virtual HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext,
                                     void* pvDestContext, DWORD mshlflags) = 0;
    virtual HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) = 0;
    virtual HRESULT ReleaseMarshalData(IStream* pStm) = 0;
    virtual HRESULT DisconnectObject(DWORD dwReserved) = 0;

protected:
    ~IMarshal() = default;
};
TARN_DECLARE_IID(IMarshal, IID_IMarshal);

// Creates a marshaler aggregated on outer (its IMarshal delegates IUnknown to outer) and returns
// its inner unknown with one reference, which the outer object keeps and releases when it is
// destroyed. With a null outer the marshaler stands alone. E_INVALIDARG for a null out pointer.
TARN_COM_RUNTIME_API HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer,
                                                           IUnknown** ppunkMarshal);
