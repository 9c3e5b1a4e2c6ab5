/*
 * Registers, browses and resolves DNS-SD services through Avahi's client library, whose events
 * arrive on one threaded poll. The core holds that poll and the connection; each operation has its
 * own object, returned as a handle, which refers to the core weakly and frees its Avahi objects on
 * destruction. Operations take poll_lock, which does nothing inside a callback. Registrations are
 * committed on a detached thread and answered through group_changed, or by that thread itself when
 * Avahi refuses them. A resolution browses first, then follows one instance at a time.
 */
#include "platform/sdk/zeroconf/avahi_client.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zeroconf {
namespace {

// Set while this thread runs one of our callbacks: the event thread then already holds the
// poll's lock, which is not recursive.
thread_local bool t_in_callback = false;

// Marks the thread for the length of one callback. Each Avahi callback here opens one first, so
// that a handle released inside it does not take the poll's lock again.
struct callback_scope {
    callback_scope() { t_in_callback = true; }
    ~callback_scope() { t_in_callback = false; }
};

}  // namespace

struct avahi_client::core {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
    bool failed = false;

    // The thread is stopped first so that no callback runs while the client is freed, and the
    // client goes before the poll it is attached to. The null checks serve a constructor that
    // threw half-way.
    ~core() {
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);
        if (poll) avahi_threaded_poll_free(poll);
    }
};

namespace {

using core = avahi_client::core;

// Holds the event thread's lock unless this thread is the event thread.
class poll_lock {
public:
    // The choice is made once and kept in poll_, so that lock and unlock stay paired whatever the
    // flag does in between.
    explicit poll_lock(core& c) : poll_(t_in_callback ? nullptr : c.poll) {
        if (poll_) avahi_threaded_poll_lock(poll_);
    }
    ~poll_lock() {
        if (poll_) avahi_threaded_poll_unlock(poll_);
    }
    poll_lock(const poll_lock&) = delete;
    poll_lock& operator=(const poll_lock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

// Avahi may call this from inside avahi_client_new, on the constructing thread and before
// core::client is set, so it works on the flags alone.
void client_changed(AvahiClient* client, AvahiClientState state, void* user) {
    callback_scope scope;
    auto* c = static_cast<core*>(user);
    {
        std::lock_guard guard(c->lock);
        c->running = state == AVAHI_CLIENT_S_RUNNING;
        if (state == AVAHI_CLIENT_FAILURE) c->failed = true;
    }
    (void)client;
    c->changed.notify_all();
}

// --- registrations --------------------------------------------------------------------------

struct registration {
    // Weak, so that a handle may outlive the client without keeping the connection open.
    std::weak_ptr<core> owner;
    AvahiEntryGroup* group = nullptr;
    std::function<void(registration_state)> on_state;
    std::mutex lock;
    std::condition_variable answered;
    std::optional<registration_state> result;

    ~registration() {
        // Without a core there is nothing to free: avahi_client_free has already freed the
        // client's groups. c outlives guard, so the poll is unlocked before a last reference could
        // destroy it.
        if (auto c = owner.lock(); c && group) {
            poll_lock guard(*c);
            avahi_entry_group_free(group);
        }
    }
};

void group_changed(AvahiEntryGroup*, AvahiEntryGroupState state, void* user) {
    callback_scope scope;
    auto* r = static_cast<registration*>(user);
    registration_state s;
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            s = registration_state::registered;
            break;
        // Another host holds the name: reported as it is, never renamed behind the caller's back.
        case AVAHI_ENTRY_GROUP_COLLISION:
            s = registration_state::name_conflict;
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            s = registration_state::failed;
            break;
        default:
            return;
    }
    {
        std::lock_guard guard(r->lock);
        r->result = s;
    }
    r->answered.notify_all();
    // A copy: the callback may drop the handle, and with it this registration.
    if (auto on_state = r->on_state) {
        // An exception must not unwind into the C library that called this, and r must not be used
        // after the call.
        try {
            on_state(s);
        } catch (...) {
        }
    }
}

AvahiIfIndex interface_of(int index) {
    // Index 3 stays 3, while 0 and -1 both become AVAHI_IF_UNSPEC, which means all interfaces.
    return index > 0 ? index : AVAHI_IF_UNSPEC;
}

// Adds the service and its sub-types and commits; false when the daemon refused any of it.
bool publish(core& c, registration& r, int interface_index, const std::string& name,
             const std::string& type, unsigned short port,
             const std::vector<std::string>& subtypes) {
    // Held from the creation of the group to its commit, so that the event thread cannot deliver
    // an answer while r.group is still being set up.
    poll_lock guard(c);
    if (c.client == nullptr) return false;
    r.group = avahi_entry_group_new(c.client, group_changed, &r);
    if (r.group == nullptr) return false;
    const AvahiIfIndex iface = interface_of(interface_index);
    if (avahi_entry_group_add_service(r.group, iface, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                      name.c_str(), type.c_str(), nullptr, nullptr, port,
                                      nullptr) < 0)
        return false;
    for (const auto& s : subtypes) {
        if (s.empty()) continue;
        // Sub-type _ravenna of _http._tcp is added as _ravenna._sub._http._tcp to the same
        // instance. On a refusal the uncommitted group stays in r and is freed with it.
        if (avahi_entry_group_add_service_subtype(r.group, iface, AVAHI_PROTO_INET,
                                                  AvahiPublishFlags(0), name.c_str(), type.c_str(),
                                                  nullptr, subtype_name(s, type).c_str()) < 0)
            return false;
    }
    // A successful commit is only a request: whether the name is free is heard later through
    // group_changed.
    return avahi_entry_group_commit(r.group) >= 0;
}

// --- browsing ---------------------------------------------------------------------------------

struct browsing {
    std::weak_ptr<core> owner;
    AvahiServiceBrowser* browser = nullptr;
    std::shared_ptr<browser_listener> listener;

    ~browsing() {
        if (auto c = owner.lock(); c && browser) {
            poll_lock guard(*c);
            avahi_service_browser_free(browser);
        }
    }
};

void browsed(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol, AvahiBrowserEvent event,
             const char* name, const char*, const char*, AvahiLookupResultFlags, void* user) {
    callback_scope scope;
    auto* b = static_cast<browsing*>(user);
    try {
        if (event == AVAHI_BROWSER_NEW && name) b->listener->added(name, iface);
        if (event == AVAHI_BROWSER_REMOVE && name) b->listener->removed(name, iface);
    } catch (...) {
    }
}

// --- resolving --------------------------------------------------------------------------------

struct resolving {
    struct instance {
        std::string name;
        AvahiIfIndex iface;
        std::string domain;
    };

    std::weak_ptr<core> owner;
    AvahiClient* client = nullptr;
    std::string name;  // empty: the first instance found
    std::string type;
    std::shared_ptr<resolve_listener> listener;
    AvahiServiceBrowser* browser = nullptr;
    AvahiServiceResolver* resolver = nullptr;
    std::vector<instance> present;  // in the order they appeared
    // The instance that resolver works on; while it is empty, the next matching arrival is taken.
    std::optional<instance> followed;

    void stop_resolver() {
        if (resolver) avahi_service_resolver_free(resolver);
        resolver = nullptr;
    }
    ~resolving() {
        if (auto c = owner.lock()) {
            poll_lock guard(*c);
            stop_resolver();
            if (browser) avahi_service_browser_free(browser);
        }
    }
};

void resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char*, const AvahiAddress* address,
              uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* user) {
    callback_scope scope;
    auto* r = static_cast<resolving*>(user);
    // A failed lookup is not passed on: the listener hears of addresses found here and of removals
    // from resolve_browsed.
    if (event != AVAHI_RESOLVER_FOUND || address == nullptr || name == nullptr) return;
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    try {
        r->listener->resolved(name, text, port);
    } catch (...) {
    }
}

// One resolver exists at a time, so the old one is freed first. The new one stays open after its
// first answer, so a changed address or port can be reported again. It asks for the plain type,
// even when the browse was for a sub-type.
void follow(resolving& r, const resolving::instance& i) {
    r.stop_resolver();
    r.followed = i;
    r.resolver = avahi_service_resolver_new(r.client, i.iface, AVAHI_PROTO_INET, i.name.c_str(),
                                            r.type.c_str(), i.domain.c_str(), AVAHI_PROTO_INET,
                                            AvahiLookupFlags(0), resolved, &r);
}

void resolve_browsed(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol,
                     AvahiBrowserEvent event, const char* name, const char*, const char* domain,
                     AvahiLookupResultFlags, void* user) {
    callback_scope scope;
    auto* r = static_cast<resolving*>(user);
    // With a name given, other instances stop here and do not enter present; an empty name lets
    // each one through.
    if (name == nullptr || (!r->name.empty() && r->name != name)) return;
    const auto same = [&](const resolving::instance& i) {
        return i.name == name && i.iface == iface;
    };
    try {
        if (event == AVAHI_BROWSER_NEW) {
            resolving::instance i{name, iface, domain ? domain : ""};
            r->present.push_back(i);
            if (!r->followed) follow(*r, i);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            // Erased first, so that the front taken below cannot be the instance that just went.
            // Example: Mover is present on interfaces 2 and 3 and followed on 2. Its removal on 3
            // only shortens present; its removal on 2 frees the resolver, reports removed and then
            // follows the entry for 3.
            r->present.erase(std::remove_if(r->present.begin(), r->present.end(), same),
                             r->present.end());
            if (r->followed && same(*r->followed)) {
                r->stop_resolver();
                r->followed.reset();
                r->listener->removed(name);
                // The same instance may still be seen on another interface, or (by an empty
                // name) another instance of the sub-type is there: follow that one.
                if (!r->present.empty()) follow(*r, r->present.front());
            }
        }
    } catch (...) {
    }
}

}  // namespace

// A throw in this body skips ~avahi_client but still destroys core_, and ~core then undoes as much
// as was set up.
avahi_client::avahi_client(int interface_index, avahi_settings settings)
    : client(interface_index), core_(std::make_shared<core>()), settings_(settings) {
    core_->poll = avahi_threaded_poll_new();
    if (core_->poll == nullptr) throw std::runtime_error("DNS-SD: no event loop");
    int error = 0;
    // Without the no-fail flag, a missing daemon makes this call fail instead of waiting for one
    // to appear. The event thread is not running yet, so no lock is taken.
    core_->client = avahi_client_new(avahi_threaded_poll_get(core_->poll), AvahiClientFlags(0),
                                     client_changed, core_.get(), &error);
    if (core_->client == nullptr)
        throw std::runtime_error(std::string("DNS-SD daemon: ") + avahi_strerror(error));
    if (avahi_threaded_poll_start(core_->poll) < 0)
        throw std::runtime_error("DNS-SD: the event thread did not start");
    // The predicate is tested before the first wait, so a state reported earlier is not lost. On a
    // throw, guard unlocks before ~core stops the event thread, which may need this lock in
    // client_changed.
    std::unique_lock guard(core_->lock);
    if (!core_->changed.wait_for(guard, settings_.timeout,
                                 [this] { return core_->running || core_->failed; }) ||
        core_->failed)
        throw std::runtime_error("DNS-SD daemon: not running");
}

// Gives up only this object's share: a publishing thread still at work keeps the core, and the
// teardown then falls to it.
avahi_client::~avahi_client() = default;

// The daemon is asked on a thread of its own: the client library's calls wait for the bus without
// a bound of ours, and a stalled daemon must not hold the caller (who may hold the device's lock)
// beyond the time-out. The thread keeps the registration until the daemon has answered.
static void publish_apart(const std::shared_ptr<core>& c, const std::shared_ptr<registration>& r,
                          int interface_index, const std::string& name, const std::string& type,
                          unsigned short port, const std::vector<std::string>& subtypes) {
    // Captured by value, because the caller may have timed out and gone while the daemon still
    // holds up the call; c keeps the connection alive for as long.
    std::thread([c, r, interface_index, name, type, port, subtypes] {
        if (publish(*c, *r, interface_index, name, type, port, subtypes)) return;
        {
            std::lock_guard guard(r->lock);
            if (r->result) return;
            r->result = registration_state::failed;
        }
        r->answered.notify_all();
        // Refused at once (a name this host already holds, a bad type): heard like a later answer.
        if (r->on_state) {
            try {
                // Runs on the publishing thread, so Avahi calls made from on_state take the poll's
                // lock. No copy is needed as in group_changed, since the captured r keeps the
                // registration alive.
                r->on_state(registration_state::failed);
            } catch (...) {
            }
        }
    }).detach();
}

handle avahi_client::register_service(const std::string& name, const std::string& type,
                                      unsigned short port,
                                      const std::vector<std::string>& subtypes) {
    // The answer arrives on the very thread that would be blocked here, so the wait could only
    // time out.
    if (t_in_callback)
        throw std::logic_error("a waiting registration cannot run on the DNS-SD thread");
    auto r = std::make_shared<registration>();
    r->owner = core_;
    publish_apart(core_, r, interface_index(), name, type, port, subtypes);
    // Declared after r, so that a throw unlocks r->lock before the registration can be destroyed.
    // After a time-out the publishing thread may still hold r; a group established late is
    // withdrawn when that thread lets go.
    std::unique_lock guard(r->lock);
    if (!r->answered.wait_for(guard, settings_.timeout, [&] { return r->result.has_value(); }) ||
        *r->result != registration_state::registered)
        throw std::runtime_error(kRegistrationFailed);
    return r;
}

handle avahi_client::register_service(const std::string& name, const std::string& type,
                                      unsigned short port, const std::vector<std::string>& subtypes,
                                      std::function<void(registration_state)> on_state) {
    auto r = std::make_shared<registration>();
    r->owner = core_;
    // Set before the thread starts and not changed later, so it is read without r->lock. Nothing
    // waits here, so this overload may be called from a callback.
    r->on_state = std::move(on_state);
    publish_apart(core_, r, interface_index(), name, type, port, subtypes);
    return r;
}

handle avahi_client::browse(const std::string& type, const std::string& subtype,
                            const std::string& domain, std::shared_ptr<browser_listener> listener) {
    auto b = std::make_shared<browsing>();
    b->owner = core_;
    b->listener = std::move(listener);
    // Owner and listener are already in place, and the lock is held until b->browser is stored, so
    // the first event finds a complete object.
    poll_lock guard(*core_);
    b->browser = avahi_service_browser_new(core_->client, interface_of(interface_index()),
                                           AVAHI_PROTO_INET, subtype_name(subtype, type).c_str(),
                                           domain.empty() ? nullptr : domain.c_str(),
                                           AvahiLookupFlags(0), browsed, b.get());
    if (b->browser == nullptr)
        throw std::runtime_error(std::string("DNS-SD browse: ") +
                                 avahi_strerror(avahi_client_errno(core_->client)));
    return b;
}

handle avahi_client::resolve(const std::string& name, const std::string& type,
                             const std::string& subtype,
                             std::shared_ptr<resolve_listener> listener) {
    auto r = std::make_shared<resolving>();
    r->owner = core_;
    r->client = core_->client;
    r->name = name;
    r->type = type;
    r->listener = std::move(listener);
    poll_lock guard(*core_);
    // Only the browse uses the sub-type: _ravenna_content of _rtsp._tcp is browsed as
    // _ravenna_content._sub._rtsp._tcp, and follow then resolves the instance under _rtsp._tcp.
    r->browser = avahi_service_browser_new(core_->client, interface_of(interface_index()),
                                           AVAHI_PROTO_INET, subtype_name(subtype, type).c_str(),
                                           nullptr, AvahiLookupFlags(0), resolve_browsed, r.get());
    if (r->browser == nullptr)
        throw std::runtime_error(std::string("DNS-SD resolve: ") +
                                 avahi_strerror(avahi_client_errno(core_->client)));
    return r;
}

}  // namespace zeroconf
