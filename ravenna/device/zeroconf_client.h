#pragma once
// The DNS-SD client the node advertises through, bound to one interface, and a scriptable stand-in
// that records what it is asked and answers as told (the node uses it until a system client is
// wired). The advertisement service of the node registers through it.

#include "ravenna/device/collaborators.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zeroconf {

class client {
public:
    explicit client(int interface_index) : interface_index_(interface_index) {}
    virtual ~client() = default;
    // Registers a service; throws std::runtime_error("Service registration failed.").
    virtual void register_service(const std::string& name, const std::string& type,
                                  unsigned short port,
                                  const std::vector<std::string>& subtypes) = 0;
    // Names of the services of `type` found so far.
    virtual std::vector<std::string> browse(const std::string& type) = 0;
    int interface_index() const { return interface_index_; }

private:
    int interface_index_;
};

class scripted_client : public client {
public:
    using client::client;
    void register_service(const std::string& name, const std::string& type, unsigned short port,
                          const std::vector<std::string>& subtypes) override {
        std::lock_guard guard(lock_);
        std::string line = "register " + name + " " + type + " " + std::to_string(port);
        for (const auto& s : subtypes) line += " " + s;
        calls_.push_back(line);
        if (fail_registration) throw std::runtime_error("Service registration failed.");
    }
    std::vector<std::string> browse(const std::string& type) override {
        std::lock_guard guard(lock_);
        calls_.push_back("browse " + type);
        return found;
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    bool fail_registration = false;
    std::vector<std::string> found;

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
};

}  // namespace zeroconf

namespace device {

// Advertises the node as an RTSP service on the HTTP/RTSP server's port.
class zeroconf_adservice : public adservice {
public:
    zeroconf_adservice(std::shared_ptr<zeroconf::client> client, unsigned short port)
        : client_(std::move(client)), port_(port) {}
    void register_node(const std::string& name) override {
        client_->register_service(name, "_rtsp._tcp", port_, {});
    }
    void register_node_subtypes(const std::string& name,
                                const std::vector<std::string>& subtypes) override {
        client_->register_service(name, "_rtsp._tcp", port_, subtypes);
    }
    std::vector<std::string> session_names() override { return client_->browse("_rtsp._tcp"); }

private:
    std::shared_ptr<zeroconf::client> client_;
    unsigned short port_;
};

}  // namespace device
