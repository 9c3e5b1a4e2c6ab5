#pragma once
// Owners and windows for kit models without a display: an owner window records what its
// controls tell it, a window records what its control asks of it.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui::testing {

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Received&) const = default;
};

class OwnerWindow : public CMsgTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        received.push_back({message, wParam, lParam});
        return 0;
    }
    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const Received& r : received) out.push_back(r.message);
        return out;
    }
    std::vector<Received> received;
};

// An owner that may act on what it is told, as a page deleting a control would.
class ActingOwner : public OwnerWindow {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        OwnerWindow::WindowProc(message, wParam, lParam);
        if (onMessage) onMessage(message, wParam, lParam);
        return 0;
    }
    std::function<void(UINT, WPARAM, LPARAM)> onMessage;
};

class FakeWindow : public IComponentWindow {
public:
    bool IsVisible() const override { return visible; }
    void Place(int l, int t, int w, int h, bool) override { placed = {l, t, l + w, t + h}; }
    void Enable(bool on) override { enabled = on; }
    void Show(bool on) override { visible = on; }
    void Invalidate() override { ++invalidated; }
    void PaintNow() override { ++painted; }
    void TakeFocus() override { ++focusTaken; }
    void OpenValuePrompt(const KitRect& rect, float value, int decimals) override {
        promptRect = rect;
        promptValue = value;
        promptDecimals = decimals;
        ++promptsOpened;
    }
    void CloseValuePrompt() override { ++promptsClosed; }
    void CaptureMouse() override { captured = true; }
    void ReleaseMouse() override { captured = false; }
    void TrackMouseLeave() override { leaveTracked = true; }
    // Six pixels a character, like a small face.
    int TextWidth(std::u16string_view text) const override {
        return 6 * static_cast<int>(text.size());
    }
    void Detach() override { delete this; }

    bool visible = true;
    bool enabled = true;
    KitRect placed;
    int invalidated = 0;
    int painted = 0;
    int focusTaken = 0;
    KitRect promptRect;
    float promptValue = 0;
    int promptDecimals = -1;
    int promptsOpened = 0;
    int promptsClosed = 0;
    bool captured = false;
    bool leaveTracked = false;
};

// Gives every control whose parent is given a fake window for the test's duration.
class KitModelTest : public ::testing::Test {
protected:
    void SetUp() override { SetComponentWindowFactory(&Make); }
    void TearDown() override {
        SetComponentWindowFactory(nullptr);
        platform::ui::SetPoster({});
        platform::ui::DispatchPostedMessages();
    }
    static FakeWindow* WindowOf(const CTarnUIEffectAdvComponentBase& control) {
        return static_cast<FakeWindow*>(control.GetWindow());
    }

private:
    static IComponentWindow* Make(CTarnUIEffectAdvComponentBase&, CMsgTarget*) {
        return new FakeWindow;
    }
};

}  // namespace tarn::ui::testing
