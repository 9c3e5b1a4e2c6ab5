#include <QApplication>

#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/frames.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/model/label.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace platform::ui;

constexpr DWORD kTool = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;

// Frames on the stack: their windows go, the objects stay for the picture.
class ShownFrame : public CTarnUIFrameBase {
public:
    using CTarnUIFrameBase::CTarnUIFrameBase;

protected:
    void PostNcDestroy() override {}
};
class ShownMiniFrame : public CTarnUIMiniFrameWnd {
public:
    using CTarnUIMiniFrameWnd::CTarnUIMiniFrameWnd;

protected:
    void PostNcDestroy() override {}
};
class ShownCommonFrame : public CVNCommonUIMiniFrameWnd {
public:
    using CVNCommonUIMiniFrameWnd::CVNCommonUIMiniFrameWnd;

protected:
    void PostNcDestroy() override {}
};

bool Shot(const QDir& folder, const char* name, CMiniFrameWnd& frame, bool active) {
    frame.ShowWindow(SW_SHOW);
    if (active) frame.activateWindow();
    QApplication::processEvents();
    const bool ok = Save(folder, name, frame.GrabWindow(), 3);
    frame.DestroyWindow();
    return ok;
}

}  // namespace

// The kit's frames: a tool frame holding knobs, one with a coloured caption bar and room for an
// icon, a sizeable monitoring mini frame with all its caption buttons, and the common library's
// own look for comparison.
bool Frames(const QDir& folder) {
    InstallKitWindows();
    bool ok = true;

    ShownFrame tool;
    tool.Create(u"Remote", kTool, {40, 40, 240, 150}, nullptr);
    CTarnUIAdvKnob gain(1, 14, 14, &tool, -60, 12, -6, 0.5f, 0x626262, nullptr, nullptr, true);
    CTarnUIAdvKnob pan(2, 84, 14, &tool, -100, 100, 30, 1, 0x626262, nullptr, nullptr, true);
    ok &= Shot(folder, "frame-tool", tool, true);

    ShownFrame coloured(20, 3, 0);
    coloured.SetCaptionColor(RGB(0x20, 0x60, 0xC0));
    coloured.SetIcon(true);
    coloured.Create(u"Link", kTool, {40, 40, 220, 110}, nullptr);
    ok &= Shot(folder, "frame-coloured", coloured, false);

    ShownMiniFrame monitor(16, 3, 0);
    monitor.Create(u"Processor load", kTool | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                   {40, 40, 280, 140}, nullptr);
    ok &= Shot(folder, "frame-monitor", monitor, true);

    ShownCommonFrame common;
    common.Create(u"Common frame", kTool | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, {40, 40, 240, 120},
                  nullptr);
    ok &= Shot(folder, "frame-common", common, true);
    return ok;
}

}  // namespace tarn::ui::screens
