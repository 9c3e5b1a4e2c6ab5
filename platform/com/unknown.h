#pragma once
// The root of every component interface. Interfaces are abstract classes with no virtual
// destructor and their methods in declared order, so that a method's declared position is its
// slot in the table that hosts and plug-ins call through.

#include "platform/core/guid.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Lifetime belongs to the reference count, never to delete through an interface.
    ~IUnknown() = default;
};

// Declares the interface identifier of an interface type, found by __uuidof-like lookups.
template <typename Interface>
struct InterfaceId;

#define TARN_DECLARE_IID(Interface, iidConstant)                 \
    template <>                                                  \
    struct InterfaceId<Interface> {                              \
        static constexpr const IID& value = iidConstant;         \
    }

TARN_DECLARE_IID(IUnknown, IID_IUnknown);

template <typename Interface>
inline constexpr const IID& IidOf() {
    return InterfaceId<Interface>::value;
}
