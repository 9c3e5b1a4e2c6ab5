/*
 * Lets tests see what crosses the seam without showing a box or a view. Set-up registers the
 * module, fetches its script interface and puts in a recording answer and two counting fakes.
 * Tear-down takes them out again before it releases that interface, and lets the seam's own views
 * go last.
 */
#pragma once
// The UI module registered in a registry of the test's own and reached through the library's
// seam, with the module's script switch at hand.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/com/runtime.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/server/ui_seam.h"
#include "tarn/monitoring/window_view.h"
#include "tarn/ui/kit/ui_script.h"

namespace tarn::ui::testing {

// Calls one of the module's registration entry points.
inline HRESULT CallModule(const char* entry) {
    void* module = ::dlopen(TARN_UI_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return E_FAIL;
    auto* call = reinterpret_cast<HRESULT (*)()>(::dlsym(module, entry));
    // A missing entry point gives E_FAIL like a module that does not load, but here the handle
    // must still be closed.
    const HRESULT hr = call != nullptr ? call() : E_FAIL;
    ::dlclose(module);
    return hr;
}

struct FakePages final : IPageViewFactory {
    // The null result is deliberate: a test reads the counter to learn whether the request got
    // this far.
    IPageView* CreatePageView(IPageViewModel*, const PageViewArgs&) override {
        ++pages;
        return nullptr;
    }
    int pages = 0;
};

struct FakeWindows final : monitoring::IWindowViewFactory {
    monitoring::IWindowView* CreateWindowView(monitoring::IWindowViewModel*,
                                              const monitoring::WindowViewArgs&) override {
        ++views;
        return nullptr;
    }
    int views = 0;
};

class RegisteredModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
        ITarnUIViews* views = tarn::com::UiViews();
        ASSERT_NE(views, nullptr);
        ASSERT_EQ(views->QueryInterface(IID_ITarnUIScript, reinterpret_cast<void**>(&script_)),
                  S_OK);
        // The callback is a plain function, so the fixture passes itself as the context that
        // Answer casts back.
        script_->ScriptMessageBoxes(&Answer, this);
        script_->ScriptViews(&pages_, &windows_);
        previousBox_ = platform::SetMessageBoxSink(tarn::com::MessageBoxSeam(), false);
    }
    void TearDown() override {
        platform::SetMessageBoxSink(previousBox_);
        // Null when set-up failed before the query, as TearDown still runs then, or when a test
        // released the interface itself.
        if (script_ != nullptr) {
            script_->ScriptMessageBoxes(nullptr, nullptr);
            script_->ScriptViews(nullptr, nullptr);
            script_->ScriptPrompts(nullptr);
            script_->Release();
        }
        tarn::com::ReleaseUiViews();
    }
    static int Answer(void* context, const platform::MessageBoxRequest& request) {
        auto* self = static_cast<RegisteredModule*>(context);
        self->boxes_.push_back(request);
        return platform::IDNO;
    }

    // As a member it exists before SetUp registers anything and outlasts TearDown.
    platform::testing::TempRegistry registry_;
    ITarnUIScript* script_ = nullptr;
    FakePages pages_;
    FakeWindows windows_;
    platform::MessageBoxSink previousBox_;
    std::vector<platform::MessageBoxRequest> boxes_;
};

}  // namespace tarn::ui::testing
