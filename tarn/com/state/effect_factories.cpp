/*
 * Keeps effect factories in name order with a linear search that asks the listed factories for
 * their names again at each insertion; a name that cannot be read counts as empty.
 */
#include "tarn/com/state/effect_factories.h"

#include <string>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"

namespace tarn::com {
namespace {

std::u16string NameOf(ITarnEffectFactoryEx* factory) {
    LPWSTR text = nullptr;
    if (FAILED(factory->GetName(&text)) || text == nullptr) {
        CoTaskMemFree(text);
        return {};
    }
    std::u16string name(text);
    CoTaskMemFree(text);
    return name;
}

}  // namespace

void CEffectFactoryExList::AddSorted(ITarnEffectFactoryEx* factory) {
    if (factory == nullptr) return;
    platform::com::ComPtr<ITarnEffectFactoryEx> held;
    // Attach adds no reference, so the caller's own one moves into the list.
    held.Attach(factory);
    const std::u16string name = NameOf(factory);
    auto it = factories_.begin();
    for (; it != factories_.end(); ++it)
        if (platform::CompareNoCase(name, NameOf(it->Get())) < 0) break;
    factories_.insert(it, std::move(held));
}

}  // namespace tarn::com
