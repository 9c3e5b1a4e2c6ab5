#pragma once
// The process-wide service registry: a type is registered once, as an existing instance, as a
// creator run at its first resolution (the result is kept) or as a factory run at every
// resolution, and resolved to its shared instance anywhere in the process.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace tools {

class resolver {
public:
    using creator = std::function<std::shared_ptr<void>()>;

    template <class T>
    static void register_instance(std::shared_ptr<T> instance) {
        put(typeid(T), std::static_pointer_cast<void>(std::move(instance)), nullptr, false);
    }

    // Runs `make` at the first resolution of T and keeps what it returns.
    template <class T, class F>
    static void register_creator(F make) {
        put(
            typeid(T), nullptr,
            [m = std::move(make)] {
                return std::static_pointer_cast<void>(std::shared_ptr<T>(m()));
            },
            false);
    }

    // Runs `make` at every resolution of T.
    template <class T, class F>
    static void register_factory(F make) {
        put(
            typeid(T), nullptr,
            [m = std::move(make)] {
                return std::static_pointer_cast<void>(std::shared_ptr<T>(m()));
            },
            true);
    }

    // Throws std::runtime_error "not registered: <type>" when T is unknown.
    template <class T>
    static std::shared_ptr<T> resolve() {
        return std::static_pointer_cast<T>(get(typeid(T)));
    }

    template <class T>
    static bool is_registered() {
        return contains(typeid(T));
    }

    template <class T>
    static void unregister() {
        remove(typeid(T));
    }

private:
    static void put(std::type_index type, std::shared_ptr<void> instance, creator make,
                    bool every_time);
    static std::shared_ptr<void> get(std::type_index type);
    static bool contains(std::type_index type);
    static void remove(std::type_index type);
};

}  // namespace tools
