// A whole node in a process of its own for the tests that kill it: a Tessel node on 127.0.0.1 at
// the port given, over the manager double, with its configuration in <folder>/cfg and its page in
// <folder>/web. It writes <folder>/started once its start is done and then waits to be killed.
//
// node_runner <folder> <port>
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: node_runner <folder> <port>\n");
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
    std::ofstream(folder + "/started") << "started\n";
    for (;;) ::pause();
}
