// A whole node in a process of its own for the tests that kill it: a Tessel node on 127.0.0.1 at
// the port given, over the manager double, with its configuration in <folder>/cfg and its page in
// <folder>/web. It writes <folder>/started once its start is done and then waits to be killed.
// With "child" it first starts a program that outlives it (its process id in <folder>/child).
//
// node_runner <folder> <port> [child]
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: node_runner <folder> <port> [child]\n");
        return 2;
    }
    const std::string folder = argv[1];
    device::tolan_base::set_zeroconf_factory(
        [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
    device::testing::manager_double manager;
    device::CNetworkInterfaceInfo card;
    card.m_nIfIndex = 11;
    card.m_strAddress = "127.0.0.1";
    auto node = std::make_unique<device::CTessel_Tolan>();
    if (!node->Init({&manager, nullptr}, card, argv[2], folder + "/web", folder + "/cfg")) {
        std::fprintf(stderr, "node_runner: the start failed\n");
        return 1;
    }
    if (argc == 4) {
        pid_t child = 0;
        char* args[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        if (::posix_spawnp(&child, "sleep", nullptr, nullptr, args, environ) != 0) return 1;
        std::ofstream(folder + "/child") << child << "\n";
    }
    std::ofstream(folder + "/started") << "started\n";
    for (;;) ::pause();
}
