/*
 * Runs the node's life as one ordered start and one ordered teardown over a process-wide service
 * registry. The start registers instances and lazy creators, reuses an I/O helper, cometd handler
 * or transport that the program registered before, then builds the network object and the device,
 * which pull the remaining services out of the registry. Flags remember which of the three shared
 * services were made here, so that a failed start removes its own and leaves the program's. A full
 * stop drops them all. The device is started last, and it is released before the services it was
 * built from are unregistered.
 */
#include "ravenna/device/tolan_base.h"

#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/httprtsp/client.h"
#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/host_network.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/sdk/zeroconf/avahi_client.h"
#include "ravenna/device/adservice.h"
#include "ravenna/device/description_server.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/igmp.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_device_timecode.h"
#include "ravenna/device/tessel_network.h"
#include "ravenna/preamp/device_print.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace device {
namespace {

using tools::resolver;

// How long a stop waits for the client connections to end (only a stuck I/O thread takes long).
constexpr std::chrono::seconds kClientClosePatience{5};

// Guards `g_zeroconf`, which is shared by all nodes of the process.
std::mutex g_zeroconf_lock;
tolan_base::zeroconf_factory g_zeroconf;

std::shared_ptr<zeroconf::client> MakeZeroconfClient(int interface_index) {
    std::lock_guard guard(g_zeroconf_lock);
    // The factory runs with the lock held, and the mutex is not recursive: a factory that calls
    // `set_zeroconf_factory` would deadlock.
    if (g_zeroconf) return g_zeroconf(interface_index);
    return std::make_shared<zeroconf::avahi_client>(interface_index);
}

// Keeps one failing teardown step from skipping the steps after it. The error is dropped without a
// message.
template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

void tolan_base::set_zeroconf_factory(zeroconf_factory factory) {
    std::lock_guard guard(g_zeroconf_lock);
    g_zeroconf = std::move(factory);
}

// Takes nothing down by itself. A derived class calls `Stop` in its own destructor, as
// `CTessel_Tolan` does.
tolan_base::~tolan_base() = default;

// Turns every exception of `Start` into a printed line and false, so callers need no handler.
// `m_bInitialised` is set by the last statement of `Start` and therefore stays false after a
// failure, which makes a later `Stop` do nothing.
bool tolan_base::Init(const tolan_callbacks* callbacks, const std::string& web_app_path,
                      int interface_index, const std::string& address, const std::string& port,
                      unsigned thread_count) {
    try {
        Start(callbacks, web_app_path, interface_index, address, port, thread_count);
        return true;
    } catch (const std::runtime_error& e) {
        DEVICE_PRINT("runtime error while tolan_base::Init: %s\n", e.what());
    } catch (const std::exception& e) {
        DEVICE_PRINT("exception while tolan_base::Init: %s\n", e.what());
    } catch (...) {
        DEVICE_PRINT("unhandle exception while tolan_base::Init\n");
    }
    // Nothing of a failed start may outlive it: its threads, its listener and a device holding
    // the manager's callbacks would otherwise call into a manager that is gone.
    TearDown(false);
    return false;
}

void tolan_base::Start(const tolan_callbacks* callbacks, const std::string& web_app_path,
                       int interface_index, const std::string& address, const std::string& port,
                       unsigned thread_count) {
    // A second `Init` restarts the node. The flags are cleared afterwards because a failed start
    // reads them: a true left from the previous run would make it drop a service that the program
    // owns.
    if (m_bInitialised) Stop();
    own_io_ = false;
    own_cometd_ = false;
    own_transport_ = false;

    const std::optional<std::string> host = platform::net::HostName();
    if (!host) throw std::runtime_error("the machine's host name cannot be read");
    const std::string host_name = *host + ".local.";
    DEVICE_PRINT("Host name: %s\n", host_name.c_str());
    DEVICE_PRINT("Address: %s:%s, %i\n", address.c_str(), port.c_str(), interface_index);
    DEVICE_PRINT("WebApp path: %s\n", web_app_path.c_str());

    // "0.0.0.0" would make the server listen on every interface of the machine.
    uint32_t value = 0;
    if (!ParseIPv4Address(address, value) || value == 0)
        throw std::runtime_error("the node's address \"" + address +
                                 "\" names no interface; refusing to listen on every interface");

    resolver::register_instance<zeroconf::client>(MakeZeroconfClient(interface_index));

    std::shared_ptr<tools::io_service_helper> helper;
    // A missing helper may show as an exception or as null; both lead to the branch that makes
    // one. With a helper from the program, `thread_count` has no effect.
    try {
        helper = resolver::resolve<tools::io_service_helper>();
    } catch (...) {
    }
    if (!helper) {
        // Set before the registration, so that a failure in the middle of it is still cleaned up
        // as our own.
        own_io_ = true;
        resolver::register_instance<tools::io_service_helper>(
            std::make_shared<tools::io_service_helper>(thread_count));
        helper = resolver::resolve<tools::io_service_helper>();
    }
    resolver::register_instance<boost::asio::io_context>(helper->shared_service());
    resolver::register_instance<httprtsp::client_factory>(
        std::make_shared<httprtsp::client_factory>(helper->shared_service()));

    resolver::register_creator<httprtsp::request_handler>(
        [] { return new httprtsp::request_handler(); });
    server_made_ = std::make_shared<std::atomic<bool>>(false);
    // The creator runs when the server is first resolved, so it takes copies of the address and
    // port and shares the flag instead of referring to this call's arguments.
    resolver::register_creator<httprtsp::server>([address, port, made = server_made_] {
        auto io = resolver::resolve<boost::asio::io_context>();
        // The kit's bounds for the node's peers unless the program registered others.
        const httprtsp::limits bounds = resolver::is_registered<httprtsp::limits>()
                                            ? *resolver::resolve<httprtsp::limits>()
                                            : httprtsp::limits{};
        auto* made_server = new httprtsp::server(
            address, port, resolver::resolve<httprtsp::request_handler>(), *io, bounds);
        // Reached only when the constructor did not throw. A server that failed to open leaves the
        // flag false, and `TearDown` then does not resolve it.
        made->store(true);
        return made_server;
    });
    resolver::register_creator<clock_group_membership>([] { return new CIGMP(); });
    resolver::register_creator<listening_endpoint>([] {
        return new server_listening_endpoint(resolver::resolve<httprtsp::server>());
    });
    // Resolving this service also resolves the server, because the advertised port is read from
    // the bound endpoint and not from the `port` argument.
    resolver::register_creator<adservice>([] {
        return new zeroconf_adservice(resolver::resolve<zeroconf::client>(),
                                      resolver::resolve<httprtsp::server>()->local_endpoint().port());
    });

    std::shared_ptr<cometd::handler> handler;
    try {
        handler = resolver::resolve<cometd::handler>();
    } catch (...) {
    }
    if (!handler) {
        own_cometd_ = true;
        resolver::register_instance<cometd::handler>(std::make_shared<cometd::handler>());
        handler = resolver::resolve<cometd::handler>();
    }
    // Web clients reach the handler over HTTP; a test may register its own transport.
    std::shared_ptr<cometd::bayeux_transport> transport;
    try {
        transport = resolver::resolve<cometd::bayeux_transport>();
    } catch (...) {
    }
    if (!transport) {
        own_transport_ = true;
        // Its bounds are the kit's defaults unless the program registered others.
        const cometd::bayeux_limits bounds = resolver::is_registered<cometd::bayeux_limits>()
                                                 ? *resolver::resolve<cometd::bayeux_limits>()
                                                 : cometd::bayeux_limits{};
        resolver::register_instance<cometd::bayeux_transport>(
            std::make_shared<cometd::bayeux_transport>(handler, bounds));
        transport = resolver::resolve<cometd::bayeux_transport>();
    }
    transport->start(*helper->shared_service());
    resolver::resolve<httprtsp::request_handler>()->add("/cometd", transport);
    resolver::register_creator<httprtsp::file_request_handler>(
        [web_app_path] { return new httprtsp::file_request_handler(web_app_path); });

    // Registered before the device is made, since `CreateDevice` resolves it.
    resolver::register_instance<standard_network>(
        std::shared_ptr<standard_network>(CreateNetwork(callbacks)));
    // Takes ownership of the raw pointer. `CTessel_Tolan` returns null for null callbacks, which
    // ends the start here and makes `Init` return false.
    std::shared_ptr<device> dev(CreateDevice(callbacks));
    if (!dev) throw std::runtime_error("no device");
    resolver::register_instance<device>(dev);

    // The device answers for its sources; every other GET is the web application's.
    resolver::resolve<httprtsp::request_handler>()->add(
        "/", std::make_shared<description_handler>(
                 std::dynamic_pointer_cast<standard_device>(dev),
                 resolver::resolve<httprtsp::file_request_handler>()));
    // The device is a cometd service and in the registry before it starts, so what it does in
    // `start` finds both in place.
    handler->add_service(dev);
    dev->start();
    m_bInitialised = true;
}

// Calling it twice, or before any `Init`, is harmless: without a running node it returns true and
// touches nothing.
bool tolan_base::Stop() {
    if (!m_bInitialised) return true;
    TearDown(true);
    m_bInitialised = false;
    return true;
}

// Sessions, listener, transport and clients are ended while the I/O threads run, then the threads
// stop, and after that the registry is emptied. With `all` false the configuration is not saved
// and a shared service goes only if its flag is set. If the program brought its own I/O helper and
// the start failed, `own_io_` is false, so the helper keeps running and stays registered.
void tolan_base::TearDown(bool all) {
    const bool drop_io = all || own_io_;
    const bool drop_cometd = all || own_cometd_;
    const bool drop_transport = all || own_transport_;
    std::shared_ptr<device> dev;
    Guarded([&] {
        if (resolver::is_registered<device>()) dev = resolver::resolve<device>();
    });
    // The cast gives null both for no device and for one that is not a `device_base`; saving and
    // clearing are then skipped.
    if (auto* model = dynamic_cast<device_base*>(dev.get())) {
        // A device whose start failed keeps the file as it was. The sessions go whether the
        // save did or not.
        if (all) Guarded([&] { model->SaveConfiguration(m_strConfigurationFile); });
        Guarded([&] { model->ClearSessions(); });
    }
    // Only a server that was made is closed: resolving it here would bind it.
    Guarded([&] {
        if (server_made_ && server_made_->load()) resolver::resolve<httprtsp::server>()->close();
    });
    // Held connects are answered and every client forgotten before the device goes.
    Guarded([] {
        if (resolver::is_registered<cometd::bayeux_transport>())
            resolver::resolve<cometd::bayeux_transport>()->stop();
    });
    // Only an I/O thread may end a client connection and fail the reply it waits for, which
    // holds the session that asked: they end while the threads still run.
    Guarded([] {
        if (resolver::is_registered<httprtsp::client_factory>())
            resolver::resolve<httprtsp::client_factory>()->close_all(kClientClosePatience);
    });
    // Stopping comes after the sessions and clients have ended, because their closing may need
    // these threads. A helper that belongs to the program is left running after a failed start.
    if (drop_io)
        Guarded([] {
            if (resolver::is_registered<tools::io_service_helper>())
                resolver::resolve<tools::io_service_helper>()->stop();
        });
    try {
        if (resolver::is_registered<httprtsp::request_handler>())
            resolver::resolve<httprtsp::request_handler>()->remove("/");
        if (resolver::is_registered<httprtsp::request_handler>())
            resolver::resolve<httprtsp::request_handler>()->remove("/cometd");
        if (dev && resolver::is_registered<cometd::handler>())
            resolver::resolve<cometd::handler>()->remove_service(dev);
        resolver::unregister<device>();
    } catch (const std::exception&) {
    }
    // Gives up this function's reference before the network and the other services are
    // unregistered, so that a device held by nobody else is destroyed while they still exist.
    dev.reset();
    // Users go before what they use: the advertising service before the DNS-SD client it holds,
    // the endpoint before the server, and the I/O helper after everything that was given its
    // context.
    resolver::unregister<standard_network>();
    resolver::unregister<adservice>();
    if (drop_transport) resolver::unregister<cometd::bayeux_transport>();
    if (drop_cometd) resolver::unregister<cometd::handler>();
    resolver::unregister<httprtsp::file_request_handler>();
    resolver::unregister<clock_group_membership>();
    resolver::unregister<listening_endpoint>();
    resolver::unregister<httprtsp::server>();
    resolver::unregister<httprtsp::request_handler>();
    resolver::unregister<httprtsp::client_factory>();
    resolver::unregister<zeroconf::client>();
    resolver::unregister<boost::asio::io_context>();
    if (drop_io) resolver::unregister<tools::io_service_helper>();
}

CTessel_Tolan::CTessel_Tolan() { m_strConfigurationFile = "Tessel_RAVENNA.cfg"; }

// Stops here because the base destructor does not. `Stop` calls no virtual method, so it can run
// in a destructor.
CTessel_Tolan::~CTessel_Tolan() { Stop(); }

// Fails before anything is started when the folder cannot be made. An existing folder is no error,
// and the directory test catches a path that names a plain file.
bool CTessel_Tolan::Init(const tolan_callbacks& callbacks, const CNetworkInterfaceInfo& network,
                         const std::string& port, const std::string& web_app_path,
                         const std::string& configuration_folder) {
    std::error_code error;
    std::filesystem::create_directories(configuration_folder, error);
    if (error || !std::filesystem::is_directory(configuration_folder, error)) return false;
    m_strConfigurationFile = configuration_folder + "/Tessel_RAVENNA.cfg";
    std::printf("webapp: %s\n", web_app_path.c_str());
    std::fflush(stdout);
    m_networkInterface.m_nIfIndex = network.m_nIfIndex;
    m_networkInterface.m_strAdapterName = network.m_strAdapterName;
    m_networkInterface.m_strAddress = network.m_strAddress;
    // The 2 is the number of I/O threads, used when the program has registered no helper of its
    // own.
    return tolan_base::Init(&callbacks, web_app_path, m_networkInterface.m_nIfIndex,
                            m_networkInterface.m_strAddress, port, 2);
}

standard_network* CTessel_Tolan::CreateNetwork(const tolan_callbacks*) {
    return new tessel_network(resolver::resolve<cometd::handler>());
}

// The caller owns the result. Resolving `adservice` runs its creator and with it the server's, so
// if nothing has resolved the server yet, the port is opened while these arguments are evaluated.
// A port that cannot be bound thus surfaces as a failed start.
device* CTessel_Tolan::CreateDevice(const tolan_callbacks* callbacks) {
    if (callbacks == nullptr) return nullptr;
    return new tessel_device(callbacks->manager, callbacks->preamp, m_strConfigurationFile,
                             m_strSecond, resolver::resolve<cometd::handler>(),
                             resolver::resolve<adservice>(),
                             resolver::resolve<boost::asio::io_context>(),
                             resolver::resolve<standard_network>(),
                             &Ctessel_device_timecode::Make);
}

// The pointer carries no ownership: the shared reference ends with the return. It must not be kept
// across a `Stop`, which unregisters the device. A registry that throws also gives null.
device* GetRavennaDevice() {
    try {
        if (!resolver::is_registered<device>()) return nullptr;
        return resolver::resolve<device>().get();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace device
