#pragma once
// A machine with two simulated DSP boards and the files and settings an installed machine has:
// the boards' driver files in the Windows folder, the families' program folders and the
// manager libraries. Shared by the hosts that start the DSP-card platform.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/registry/registry.h"

namespace dspcard_files {

inline constexpr char16_t kTrimediaKey[] = u"Software\\Corvane\\Tarn\\Trimedia";
inline constexpr char kProgram[] = "TarnCore.out";

inline platform::RegistryKey CreateKey(const platform::RegistryKey& root,
                                       std::u16string_view path) {
    auto key = root.Create(path);
    return key ? std::move(key.value) : platform::RegistryKey();
}

inline bool InstallFiles(const std::filesystem::path& root, const std::string& libraries,
                         const std::filesystem::path& drivers) {
    std::error_code ec;
    std::filesystem::create_directories(root / "system32" / "drivers", ec);
    const auto copy = [&](const char* built, const char* name) {
        std::filesystem::copy_file(drivers / built, root / "system32" / "drivers" / name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    };
    bool ok = copy("v6_4_8_0.sys", "TMOnd.sys");
    for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
        ok = ok && copy("v6_0_5_3.sys", model);
    if (!ok || ::setenv("TARN_WINDOWS_DIR", root.c_str(), 1) != 0) return false;
    platform::RegistryKey trimedia = CreateKey(platform::RegistryKey::LocalMachine(), kTrimediaKey);
    if (!trimedia.IsOpen()) return false;
    for (const char* family : {"tm32", "tm3260", "tm5250"}) {
        std::filesystem::create_directories(root / family, ec);
        std::ofstream(root / family / kProgram) << "program";
        trimedia.SetString(u"Path_" + platform::Utf8ToUtf16(family),
                           platform::Utf8ToUtf16((root / family).string()));
    }
    return trimedia.SetString(u"DllPath", platform::Utf8ToUtf16(libraries)) == 0;
}

struct TwoBoards {
    std::unique_ptr<platform::devices::dspcard::TriMediaMachine> machine;
    // One card program per board; fewer when one cannot start.
    std::vector<std::unique_ptr<platform::devices::dspcard::DspMailboxPeer>> peers;
};

// A PNX1300 and a PNX1500 board, each with `memorySize` bytes of card memory, the first at
// `memoryPhysical` and the second 2 MiB above, and a card program answering on each.
inline TwoBoards InstallTwoBoards(std::uint32_t memoryPhysical, std::uint32_t memorySize) {
    using namespace platform::devices::dspcard;
    std::vector<BoardSetup> boards(2);
    boards[0].model = BoardModel::PNX1300;
    boards[1].model = BoardModel::PNX1500;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        boards[i].memoryPhysical = memoryPhysical + static_cast<std::uint32_t>(i) * 0x200000;
        boards[i].cardMemorySize = memorySize;
    }
    TwoBoards made;
    made.machine = TriMediaMachine::Install(boards);
    for (std::uint32_t i = 0; made.machine && i < boards.size(); ++i) {
        auto peer = DspMailboxPeer::Start(*made.machine, i, boards[i].memoryPhysical, memorySize);
        if (!peer) break;
        made.peers.push_back(std::move(peer));
    }
    return made;
}

}  // namespace dspcard_files
