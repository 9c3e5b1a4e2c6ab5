/*
 * Passes the library's requests for page views, window views, prompts and message boxes on to a
 * user interface module that is created on first need. Seam keeps the one pointer to the module
 * behind a mutex, and the forwarding objects fetch it through UiViews at each call. Without a
 * module, view requests give null, the screen size is 0 by 0, prompts go to the headless
 * implementation and message boxes answer 0.
 */
#include "tarn/com/server/ui_seam.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <mutex>
#include <type_traits>

#include "platform/com/runtime.h"
#include "platform/core/guid.h"

namespace tarn::com {
namespace {

log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}

HRESULT MakeWithRuntime(ITarnUIViews** out) {
    return CoCreateInstance(CLSID_TarnUIViews, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnUIViews,
                            reinterpret_cast<void**>(out));
}

std::atomic<ui_seam_testing::ViewsMaker> g_maker{nullptr};

class Seam {
public:
    ITarnUIViews* Views() {
        // The mutex stays held while the module is created, so threads that arrive together share
        // one attempt. The maker must not call UiViews itself, because std::mutex is not
        // recursive.
        std::lock_guard lock(mutex_);
        if (lookedUp_) return views_;
        // Set before the attempt so that a failure is remembered too: later calls return null
        // without another try or another warning, until Release clears the flag.
        lookedUp_ = true;
        const ui_seam_testing::ViewsMaker maker = g_maker.load();
        ITarnUIViews* made = nullptr;
        const HRESULT hr = maker != nullptr ? maker(&made) : MakeWithRuntime(&made);
        if (FAILED(hr) || made == nullptr) {
            LOG4CXX_WARN(Log(), "no user interface module (class "
                                    << platform::FormatGuid(CLSID_TarnUIViews) << ": 0x"
                                    << std::hex << static_cast<unsigned long>(hr)
                                    << "): no views, boxes answered without a desktop");
            return nullptr;
        }
        views_ = made;
        return views_;
    }

    void Release() {
        ITarnUIViews* views = nullptr;
        {
            // The pointer is taken out under the lock but released after it, so code that runs
            // during the module's release can call UiViews without blocking on this mutex.
            std::lock_guard lock(mutex_);
            std::swap(views, views_);
            lookedUp_ = false;
        }
        if (views != nullptr) views->Release();
    }

private:
    std::mutex mutex_;
    bool lookedUp_ = false;
    // Holds the seam's one reference; Views lends it out without adding another, so callers must
    // not release it. A smart pointer here would break the trivial destruction asserted below.
    ITarnUIViews* views_ = nullptr;
};

// Trivially destroyed, so a box asked for by another static's destructor still finds it.
constinit Seam g_seam;
static_assert(std::is_trivially_destructible_v<Seam>);

Seam& TheSeam() {
    return g_seam;
}

// Keeps no factory of its own between calls, so no pointer into the module is left here after
// ReleaseUiViews.
class PageViews final : public IPageViewFactory {
public:
    IPageView* CreatePageView(IPageViewModel* model, const PageViewArgs& args) override {
        ITarnUIViews* views = UiViews();
        IPageViewFactory* factory = views != nullptr ? views->PageViews() : nullptr;
        return factory != nullptr ? factory->CreatePageView(model, args) : nullptr;
    }
};

class WindowViews final : public monitoring::IWindowViewFactory {
public:
    monitoring::IWindowView* CreateWindowView(monitoring::IWindowViewModel* model,
                                              const monitoring::WindowViewArgs& args) override {
        ITarnUIViews* views = UiViews();
        monitoring::IWindowViewFactory* factory = views != nullptr ? views->WindowViews() : nullptr;
        return factory != nullptr ? factory->CreateWindowView(model, args) : nullptr;
    }
    SIZE ScreenSize() override {
        ITarnUIViews* views = UiViews();
        monitoring::IWindowViewFactory* factory =
            views != nullptr ? views->WindowViews() : nullptr;
        return factory != nullptr ? factory->ScreenSize() : SIZE{0, 0};
    }
};

// Asks the module at each prompt: whether one can be shown depends on the calling thread.
class Prompts final : public platform::ui::CPromptsForwarder {
private:
    platform::ui::IPrompts& Target() override {
        ITarnUIViews* views = UiViews();
        // Only S_OK counts as yes; S_FALSE, though a success code, leads to the headless prompts.
        platform::ui::IPrompts* prompts =
            views != nullptr && views->CanMakeViews() == S_OK ? views->Prompts() : nullptr;
        return prompts != nullptr ? *prompts : platform::ui::HeadlessPrompts();
    }
};

}  // namespace

ITarnUIViews* UiViews() {
    return TheSeam().Views();
}

HRESULT CanMakeViews() {
    ITarnUIViews* views = UiViews();
    if (views == nullptr) return E_NOT_VALID_STATE;
    return views->CanMakeViews();
}

IPageViewFactory& PageViewSeam() {
    static PageViews seam;
    return seam;
}

monitoring::IWindowViewFactory& WindowViewSeam() {
    static WindowViews seam;
    return seam;
}

platform::MessageBoxSink MessageBoxSeam() {
    return [](const platform::MessageBoxRequest& request) {
        ITarnUIViews* views = UiViews();
        int answer = 0;
        if (views == nullptr || views->ShowMessageBox(request, &answer) != S_OK) return 0;
        return answer;
    };
}

platform::ui::IPrompts& PromptsSeam() {
    static Prompts seam;
    return seam;
}

void ReleaseUiViews() {
    TheSeam().Release();
}

// The maker is read only at a lookup, so a new one takes effect after ReleaseUiViews if the module
// was already looked up; null goes back to CoCreateInstance.
void ui_seam_testing::SetViewsMaker(ViewsMaker maker) {
    g_maker.store(maker);
}

}  // namespace tarn::com
