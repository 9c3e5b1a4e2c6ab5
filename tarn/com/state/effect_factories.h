#pragma once
// The effect plug-ins' factories that the manager loads at initialisation and keeps in order of
// their names.

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "tarn/typelib/tarnlib.h"

// An effect plug-in's factory, an outside component. Only the first methods are declared;
// the rest come with their users.
class ITarnEffectFactoryEx : public IUnknown {
public:
    virtual HRESULT GetUID(GUID* puid) = 0;
    // The name in task memory; the caller frees it.
    virtual HRESULT GetName(LPWSTR* pwcsName) = 0;
    virtual HRESULT GetUserInterfaceUID(GUID* puid) = 0;
    // Positions 6 to 8 are not called by the manager; a factory that predates the effect
    // creation still answers it as not implemented.
    virtual HRESULT ReservedFactory6() { return E_NOTIMPL; }
    virtual HRESULT ReservedFactory7() { return E_NOTIMPL; }
    virtual HRESULT ReservedFactory8() { return E_NOTIMPL; }
    // A new effect of the factory's class, AddRef'd for the caller.
    virtual HRESULT CreateEffect(ITarnEffect** ppEffect) {
        (void)ppEffect;
        return E_NOTIMPL;
    }

protected:
    ~ITarnEffectFactoryEx() = default;
};

// {F47AEEDB-C816-4696-8FD4-04B47F2DF042}
inline constexpr IID IID_ITarnEffectFactoryEx{
    0xF47AEEDB, 0xC816, 0x4696, {0x8F, 0xD4, 0x04, 0xB4, 0x7F, 0x2D, 0xF0, 0x42}};
TARN_DECLARE_IID(ITarnEffectFactoryEx, IID_ITarnEffectFactoryEx);

namespace tarn::com {

class CEffectFactoryExList {
public:
    CEffectFactoryExList() = default;
    virtual ~CEffectFactoryExList() = default;

    // Inserts before the first factory whose name compares above the new one's without case;
    // equal names keep their order. Takes over the caller's reference.
    void AddSorted(ITarnEffectFactoryEx* factory);
    // Releases every factory.
    void RemoveAll() { factories_.clear(); }

    std::size_t size() const { return factories_.size(); }
    ITarnEffectFactoryEx* at(std::size_t i) const { return factories_[i].Get(); }

private:
    std::vector<platform::com::ComPtr<ITarnEffectFactoryEx>> factories_;
};

}  // namespace tarn::com
