#pragma once
// The engine-memory allocator that a studio's kernel hands to its effects and modules: the type
// library's ITarnMemoryAllocator, declared once here, below both the library and the modules
// that implement it. The library describes the same slots for its type information (a mismatch
// does not compile there).

#include "platform/com/unknown.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"

// {5DBFAF82-59CD-11D2-A291-080009D7AED1}
inline constexpr IID IID_ITarnMemoryAllocator{
    0x5DBFAF82, 0x59CD, 0x11D2, {0xA2, 0x91, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};

class ITarnMemoryAllocator : public IUnknown {
public:
    virtual HRESULT GetMappingOffset(LONG_PTR* pnOffset) = 0;
    virtual HRESULT AllocMemory(ULONG uSize, void** ppMemory) = 0;
    virtual HRESULT FreeMemory(void* pMemory) = 0;

protected:
    ~ITarnMemoryAllocator() = default;
};

TARN_DECLARE_IID(ITarnMemoryAllocator, IID_ITarnMemoryAllocator);
