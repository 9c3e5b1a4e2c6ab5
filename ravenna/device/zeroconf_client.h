/*
 * Keeps a text log of requests and releases together with the listeners it was given, all in one
 * locked state block. Each request returns a handle whose release writes the closing line, and the
 * same handle decides whether its listener still hears events. The event methods copy the live
 * listeners under the lock and call them after it is released.
 */
#pragma once
// A scriptable stand-in for the kit's DNS-SD client: it records what it is asked, fails
// registrations on demand and delivers browse and resolve events when a test says so (on the
// test's thread, where the real client uses its own).

#include "platform/sdk/zeroconf/client.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zeroconf {

class scripted_client : public client {
public:
    using client::client;

    handle register_service(const std::string& name, const std::string& type, unsigned short port,
                            const std::vector<std::string>& subtypes) override {
        const std::string line = describe(name, type, port, subtypes);
        // Recorded before the failure check, so a refused registration leaves a "register" line.
        // It has no "withdraw" line, since no handle was made.
        record("register " + line);
        if (fail_registration || (!fail_type.empty() && fail_type == type))
            throw std::runtime_error(kRegistrationFailed);
        return withdrawn_on_release("withdraw " + line);
    }
    handle register_service(const std::string& name, const std::string& type, unsigned short port,
                            const std::vector<std::string>& subtypes,
                            std::function<void(registration_state)> on_state) override {
        const std::string line = describe(name, type, port, subtypes);
        record("register " + line + " (answer later)");
        // The answer arrives inside this call, before the caller has the handle. A failed
        // registration still returns one, so its release is logged as a withdrawal. `fail_type` is
        // not looked at here.
        if (on_state)
            on_state(fail_registration ? registration_state::failed
                                       : registration_state::registered);
        return withdrawn_on_release("withdraw " + line);
    }
    handle browse(const std::string& type, const std::string& subtype, const std::string&,
                  std::shared_ptr<browser_listener> listener) override {
        record("browse " + subtype_name(subtype, type));
        auto h = withdrawn_on_release("end browse " + subtype_name(subtype, type));
        // Taken after `record` and the making of the handle, because `record` locks the same
        // mutex, which is not recursive.
        std::lock_guard guard(state_->lock);
        // The entry keeps a weak reference to the handle, so the list does not prolong the browse.
        state_->browsers.push_back({h, std::move(listener)});
        return h;
    }
    handle resolve(const std::string& name, const std::string& type, const std::string& subtype,
                   std::shared_ptr<resolve_listener> listener) override {
        record("resolve " + name + " " + subtype_name(subtype, type));
        auto h = withdrawn_on_release("end resolve " + name);
        std::lock_guard guard(state_->lock);
        state_->resolvers.push_back({h, std::move(listener)});
        return h;
    }

    // Events as the daemon would report them to every browse still held.
    void appear(const std::string& name, int interface_index) {
        // Goes to each live browse whatever type it asked for; a test with several browses reaches
        // them all.
        for (auto& l : live(state_->browsers)) l->added(name, interface_index);
    }
    void disappear(const std::string& name, int interface_index) {
        for (auto& l : live(state_->browsers)) l->removed(name, interface_index);
    }
    void resolved(const std::string& name, const std::string& address, unsigned short port) {
        // The name is passed on and not compared with the one each resolution was made for, so a
        // listener may hear of other names.
        for (auto& l : live(state_->resolvers)) l->resolved(name, address, port);
    }
    void gone(const std::string& name) {
        for (auto& l : live(state_->resolvers)) l->removed(name);
    }

    std::vector<std::string> calls() {
        // Returns a copy, so a test can go through it while further calls are recorded.
        std::lock_guard guard(state_->lock);
        return state_->calls;
    }

    bool fail_registration = false;
    std::string fail_type;  // fails only the waiting registrations of this type

private:
    struct state {
        std::mutex lock;
        std::vector<std::string> calls;
        // A listener hears events while the handle of its browse or resolution is held.
        template <class L>
        struct entry {
            // Expires when the last copy of the handle is released. Expired entries stay in the
            // list and are skipped by `live`.
            std::weak_ptr<void> held;
            std::shared_ptr<L> listener;
        };
        std::vector<entry<browser_listener>> browsers;
        std::vector<entry<resolve_listener>> resolvers;
    };

    static std::string describe(const std::string& name, const std::string& type,
                                unsigned short port, const std::vector<std::string>& subtypes) {
        // With name "Desk", type "_rtsp._tcp", port 80 and subtype "_ravenna_session" the line is
        // "Desk _rtsp._tcp 80 _ravenna_session".
        std::string line = name + " " + type + " " + std::to_string(port);
        for (const auto& s : subtypes) line += " " + s;
        return line;
    }
    void record(const std::string& line) {
        std::lock_guard guard(state_->lock);
        state_->calls.push_back(line);
    }
    // The handle records its release; the listeners it was given die with it.
    handle withdrawn_on_release(const std::string& line) {
        // Weak, so a handle may outlive the client: its release then finds no state and writes
        // nothing.
        std::weak_ptr<state> s = state_;
        // The integer is a dummy that gives the handle something to own; the deleter does the
        // work. It locks the state, so the last copy of a handle must not be released while that
        // lock is held.
        return handle(new int(0), [s, line](int* p) {
            delete p;
            if (auto alive = s.lock()) {
                std::lock_guard guard(alive->lock);
                alive->calls.push_back(line);
            }
        });
    }
    template <class E>
    std::vector<decltype(E::listener)> live(const std::vector<E>& all) {
        // Covers just the copying. Listeners run without the lock and may call back into the
        // client, for example to resolve a name they were told of. One whose handle is released
        // during an event still gets that event, as it was already copied.
        std::lock_guard guard(state_->lock);
        std::vector<decltype(E::listener)> out;
        for (auto& e : all)
            if (!e.held.expired()) out.push_back(e.listener);
        return out;
    }

    std::shared_ptr<state> state_ = std::make_shared<state>();
};

}  // namespace zeroconf
