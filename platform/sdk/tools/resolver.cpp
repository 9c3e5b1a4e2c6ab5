/*
 * Keeps one map from type to service for the whole process, guarded by one lock. An entry holds
 * either a finished instance or a function that makes one, and get turns the second kind into the
 * first unless the function is to run every time.
 */
#include "platform/sdk/tools/resolver.h"

#include <boost/core/demangle.hpp>

#include <map>
#include <mutex>

namespace tools {
namespace {

struct entry {
    std::shared_ptr<void> instance;
    resolver::creator make;
    bool every_time = false;
};

// Recursive: a creator may resolve the services it is built from.
std::recursive_mutex& registry_lock() {
    // Built at first use, so registering from another file's static initialiser works.
    static std::recursive_mutex lock;
    return lock;
}

std::map<std::type_index, entry>& registry() {
    static std::map<std::type_index, entry> items;
    return items;
}

std::runtime_error not_registered(std::type_index type) {
    return std::runtime_error("not registered: " + boost::core::demangle(type.name()));
}

}  // namespace

void resolver::put(std::type_index type, std::shared_ptr<void> instance, creator make,
                   bool every_time) {
    std::lock_guard guard(registry_lock());
    // A later registration of the same type replaces the earlier one.
    registry()[type] = entry{std::move(instance), std::move(make), every_time};
}

std::shared_ptr<void> resolver::get(std::type_index type) {
    std::lock_guard guard(registry_lock());
    auto found = registry().find(type);
    if (found == registry().end()) throw not_registered(type);
    if (found->second.instance) return found->second.instance;
    if (!found->second.make) throw not_registered(type);
    // The creator may register or resolve other types: copy it first.
    creator make = found->second.make;
    bool every_time = found->second.every_time;
    // Runs with the lock held, so two threads cannot both create the same kept instance; other
    // threads wait meanwhile.
    std::shared_ptr<void> made = make();
    if (!every_time) {
        // Looked up again because the creator may have removed or replaced the entry. An instance
        // already there is kept, and this caller still gets the one just made.
        auto again = registry().find(type);
        if (again != registry().end() && !again->second.instance) {
            again->second.instance = made;
            // Frees whatever the creator had captured.
            again->second.make = nullptr;
        }
    }
    return made;
}

bool resolver::contains(std::type_index type) {
    std::lock_guard guard(registry_lock());
    return registry().count(type) != 0;
}

void resolver::remove(std::type_index type) {
    std::shared_ptr<void> last;  // released after the lock, so a destructor may use the registry
    {
        std::lock_guard guard(registry_lock());
        auto found = registry().find(type);
        if (found == registry().end()) return;
        last = std::move(found->second.instance);
        registry().erase(found);
    }
}

}  // namespace tools
