#pragma once
// Pages without a display: a test page over the base, and views of the test's own handed out
// through the library's seam in place of the UI module's.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "tarn/com/server/ui_seam.h"
#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages::testing {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

// What a page saw; outlives the page.
struct PageHooks {
    int shown = 0;
    int hidden = 0;
};

class TestPage : public CVNPropertyPage {
public:
    TestPage(PageHooks& hooks, HWND parent, std::u16string title)
        : CVNPropertyPage(256, parent, SIZE{330, 460}), hooks_(hooks) {
        SetTitle(std::move(title));
    }
    void OnPageShown() override { ++hooks_.shown; }
    void OnPageHidden() override { ++hooks_.hidden; }

private:
    PageHooks& hooks_;
};

inline ComPtr<Object<TestPage>> MakeTestPage(PageHooks& hooks, HWND parent = nullptr,
                                             std::u16string title = u"Formats & Sync") {
    ComPtr<Object<TestPage>> page;
    EXPECT_EQ(MakeObject<TestPage>(page, hooks, parent, std::move(title)), S_OK);
    return page;
}

// A view that records what the page asks of it. Deleted by the test, never by Destroy.
class FakeView final : public IPageView {
public:
    FakeView(IPageViewModel* model, const PageViewArgs& args)
        : model(model), parent(args.parent), size(args.size), title(args.title) {
        model->AddRef();
    }
    ~FakeView() { model->Release(); }

    bool IsOnViewThread() override { return onViewThread; }
    HWND Window() override { return this; }
    HWND Parent() override { return parent; }
    void SetParent(HWND p) override {
        parent = p;
        ++reparents;
    }
    void Move(const RECT& r) override {
        rect = r;
        ++moves;
    }
    void Show(UINT command) override {
        visible = command != 0;
        model->OnViewShown(visible ? TRUE : FALSE);
    }
    SIZE ClientSize() override { return size; }
    void SetTitle(const std::u16string& t) override { title = t; }
    void Destroy() override { ++destroys; }
    void SetTimer(UINT id, UINT elapse) override { timers[id] = elapse; }
    void KillTimer(UINT id) override { timers.erase(id); }

    IPageViewModel* model;
    HWND parent;
    SIZE size;
    std::u16string title;
    RECT rect{};
    bool visible = false;
    bool onViewThread = true;
    int reparents = 0;
    int moves = 0;
    int destroys = 0;
    std::map<UINT, UINT> timers;
};

// The UI module's object as the seam finds it: views where `canMake` says so.
class FakeUiViews final : public ITarnUIViews, public IPageViewFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ITarnUIViews) return E_NOINTERFACE;
        *out = static_cast<ITarnUIViews*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    IPageViewFactory* PageViews() override { return this; }
    tarn::monitoring::IWindowViewFactory* WindowViews() override { return nullptr; }
    HRESULT CanMakeViews() override { return canMake ? S_OK : E_NOT_VALID_STATE; }
    HRESULT ShowMessageBox(const platform::MessageBoxRequest&, int*) override {
        return E_NOT_VALID_STATE;
    }
    platform::ui::IPrompts* Prompts() override { return prompts; }
    IPageView* CreatePageView(IPageViewModel* model, const PageViewArgs& args) override {
        views.push_back(std::make_unique<FakeView>(model, args));
        return views.back().get();
    }

    bool canMake = true;
    platform::ui::IPrompts* prompts = nullptr;
    std::vector<std::unique_ptr<FakeView>> views;
};

inline FakeUiViews*& CurrentUiViews() {
    static FakeUiViews* views = nullptr;
    return views;
}

// Pages and their views; the views go after the pages that may still call them.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentUiViews() = &ui_;
        tarn::com::ui_seam_testing::SetViewsMaker([](ITarnUIViews** out) {
            *out = CurrentUiViews();
            return S_OK;
        });
    }
    void TearDown() override {
        tarn::com::ReleaseUiViews();
        tarn::com::ui_seam_testing::SetViewsMaker(nullptr);
        CurrentUiViews() = nullptr;
    }

    FakeUiViews ui_;
};

}  // namespace tarn::ui::pages::testing
