#pragma once
// Calls an object's table slot by slot, the way a client compiled against the raw table does,
// and reports which of the object's methods ran. The probes themselves are generated from the
// library's type information into slot_probes.inc.

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace slot_probe {

struct SlotLog {
    std::string_view last;

    HRESULT Hit(std::string_view method) {
        last = method;
        return S_OK;
    }
};

struct Observation {
    ULONG slot;
    std::string_view ran;  // the method that answered the call through that slot
};

// Calls slot `slot` of `self`'s table as a function of `self` and value-initialised arguments.
template <typename R, typename... Args>
std::string_view CallSlot(void* self, ULONG slot, SlotLog& log) {
    log.last = {};
    void* const* table;
    std::memcpy(&table, self, sizeof table);
    R (*fn)(void*, Args...);
    std::memcpy(&fn, &table[slot], sizeof fn);
    fn(self, Args{}...);
    return log.last;
}

struct Probe {
    std::string_view interfaceName;
    std::vector<Observation> (*run)();
    IID iid;  // as IidOf gives it for the interface class
};

}  // namespace slot_probe
