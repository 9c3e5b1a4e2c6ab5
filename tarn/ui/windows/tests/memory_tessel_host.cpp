// A host on the Tessel machine (tessel_machine.h) with an offscreen QApplication, the manager
// in its own image and the windows' views: it asks the manager for the memory display and
// looks at both windows as a user would, with audio data and gain segments held and pooled.
// Usage: tarn_ui_memory_tessel_host <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include <set>
#include <variant>

#include "platform/com/object.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/ui/windows/model/history_window.h"
#include "tarn/ui/windows/model/memory_graph.h"
#include "tarn/ui/windows/model/memory_texts.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/tests/tessel_window_host.h"
#include "tarn/ui/windows/window_frame.h"

namespace {

using namespace tessel_machine;
using tessel_window_host::FrameTitled;
using tessel_window_host::RunUntil;
using tessel_window_host::Windows;
using namespace tarn::monitoring;
using namespace tarn::ui::windows;
using tarn::com::CManager;

std::vector<std::u16string> StripTexts(CTarnHistoryWnd& window, SIZE client) {
    DisplayList list;
    window.Paint(list, client);
    std::vector<std::u16string> texts;
    for (const DisplayItem& item : list.items)
        if (const auto* text = std::get_if<DisplayText>(&item); text && text->rect.top > 40)
            texts.push_back(text->text);
    return texts;
}

// The distinct colours up the column at x from the graph's bottom, black and white left out.
std::vector<COLORREF> Column(const QImage& image, int x, int bottom, int top) {
    std::vector<COLORREF> colours;
    for (int y = bottom; y >= top; --y) {
        const COLORREF c = platform::ui::FromQColor(image.pixelColor(x, y));
        if (c == RGB(0, 0, 0) || c == RGB(255, 255, 255)) continue;
        if (colours.empty() || colours.back() != c) colours.push_back(c);
    }
    return colours;
}

void ShowMemory(CManager& manager, Windows& windows) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    if (FAILED(hr)) return;

    // 2 MiB of each count: audio data held, audio data pooled, gain segments held and pooled.
    platform::com::ComPtr<ITarnAudioData2> held, pooled;
    platform::com::ComPtr<ITarnGainSegments> gainHeld, gainPooled;
    const ULONG segments = (2u << 20) / sizeof(tagTarnGainSegment);
    Check(manager.Studios().GetTarnAudioData2(TarnSDT_32BIT, 0, 1u << 19,
                                              held.ReleaseAndGetAddressOf()) == S_OK &&
              manager.Studios().GetTarnAudioData2(TarnSDT_32BIT, 0, 1u << 18,
                                                  pooled.ReleaseAndGetAddressOf()) == S_OK &&
              manager.Studios().GetTarnGainSegments(segments, gainHeld.ReleaseAndGetAddressOf()) ==
                  S_OK &&
              manager.Studios().GetTarnGainSegments(segments / 2,
                                                    gainPooled.ReleaseAndGetAddressOf()) == S_OK,
          "the memory manager hands out audio data and gain segments");
    pooled.Reset();
    gainPooled.Reset();

    platform::com::ComPtr<ITarnMemoryUsage> memory;
    hr = manager.QueryInterface(IID_ITarnMemoryUsage, memory.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && memory, "the manager offers the memory display", hr);
    if (!memory) return;
    Check(memory->ShowMemoryUsageWindow(1, nullptr) == S_OK, "the memory display opens");
    Check(memory->ShowMemoryUsageWindow(1, nullptr) == S_OK, "and opens again");
    Check(windows.count[WindowKind::MemoryManager] == 1 &&
              windows.count[WindowKind::MemoryUsage] == 1,
          "shown twice, each window was made once");
    CWindowFrame* playback = FrameTitled("Tarn Playback Engine Memory Monitor");
    CWindowFrame* core = FrameTitled("Tarn Memory Monitor (Tessel)");
    Check(playback != nullptr && core != nullptr, "both windows are on the screen");
    if (playback == nullptr || core == nullptr) return;
    // The window widens at its first paint to show its strip whole: its size is read as it is.
    const auto clientOf = [](CWindowFrame* frame) {
        const QSize size = frame->ClientArea()->size();
        return SIZE{size.width(), size.height()};
    };
    const ULONG segment = sizeof(tagTarnGainSegment);
    // After the first sample the peaks no longer count what went back to the pools.
    const MemoryManagerSample expected{2u << 20, 1u << 20, segments * segment,
                                       segments / 2 * segment};
    Check(RunUntil([&] {
              const auto texts = StripTexts(
                  *windows.Made<CTarnHistoryWnd>(WindowKind::MemoryManager), clientOf(playback));
              return texts.size() == 1 && texts[0] == MemoryManagerStatus(expected);
          }),
          "the playback monitor's strip names the held and pooled memory");
    const SIZE client = clientOf(playback);
    const QImage image = playback->ClientArea()->grab().toImage();
    const std::vector<COLORREF> column = Column(image, client.cx - 10 - 2, client.cy - 16 - 1, 41);
    const std::vector<COLORREF> stacked = {kMemoryManagerFills[3], kMemoryManagerFills[2],
                                           kMemoryManagerFills[1], kMemoryManagerFills[0]};
    Check(column == stacked, "the four areas stand on each other in their colours");

    const QSize coreSize = core->ClientArea()->size();
    const SIZE coreClient{coreSize.width(), coreSize.height()};
    RunUntil([&] {
        return StripTexts(*windows.Made<CTarnHistoryWnd>(WindowKind::MemoryUsage), coreClient)
                   .size() == 2;
    });
    const auto coreTexts =
        StripTexts(*windows.Made<CTarnHistoryWnd>(WindowKind::MemoryUsage), coreClient);
    Check(coreTexts.size() == 2 && coreTexts[0].rfind(u"Memory Usage = ", 0) == 0 &&
              coreTexts[1].rfind(u"Total = ", 0) == 0 && coreTexts[1] != u"Total = 0 MBytes",
          "the core's strip shows its use against the engine's memory");

    Check(memory->ShowMemoryUsageWindow(0, nullptr) == S_OK, "the memory display closes");
    Check(RunUntil([] {
              return FrameTitled("Tarn Playback Engine Memory Monitor") == nullptr &&
                     FrameTitled("Tarn Memory Monitor (Tessel)") == nullptr;
          }),
          "both windows are gone");
    LONG shown = 1;
    Check(memory->IsMemoryUsageWindowShown(&shown) == S_OK && shown == 0,
          "the manager says the display is closed");
}

}  // namespace

int main(int argc, char** argv) {
    Windows windows;
    return tessel_window_host::Run(
        argc, argv, "tarn_ui_memory_tessel_host", windows,
        [&windows](CManager& manager, TriMediaMachine&, DspMailboxPeer&) {
            ShowMemory(manager, windows);
        },
        [] {});
}
