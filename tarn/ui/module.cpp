// libtarn_ui.so: the in-process server that hands the library its views and message boxes. It
// makes views only on the thread of the host's QApplication and never makes one of its own. Once
// it has made a widget it stays loaded: widgets of its classes may live in the host's windows.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <log4cxx/logger.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/class_table.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/com/server.h"
#include "platform/core/guid.h"
#include "platform/eventlog/message_box.h"
#include "platform/ui/gdi.h"
#include "tarn/com/server/ui_views.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/dialog_prompts.h"
#include "tarn/ui/kit/link_popup.h"
#include "tarn/ui/kit/ui_script.h"
#include "tarn/ui/pages/card_core_views.h"
#include "tarn/ui/pages/dsp_routing_view.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/property_sheet.h"
#include "tarn/ui/pages/rtx_routing_views.h"
#include "tarn/ui/pages/timecode_page_view.h"
#include "tarn/ui/windows/window_frame.h"

namespace tarn::ui {
namespace {

using platform::MessageBoxRequest;
using platform::ui::ToQString;

log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.UI");
    return logger;
}

std::atomic<bool> g_madeWidget{false};

struct Script {
    std::mutex mutex;
    ITarnUIScript::BoxAnswer boxAnswer = nullptr;
    void* boxContext = nullptr;
    IPageViewFactory* pages = nullptr;
    tarn::monitoring::IWindowViewFactory* windows = nullptr;
    platform::ui::IPrompts* prompts = nullptr;
};
Script g_script;

// Views live on the host's Qt thread, inside its QApplication.
bool CanMakeViewsHere(const char* what) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        LOG4CXX_WARN(Log(), "no QApplication: no " << what);
        return false;
    }
    if (QThread::currentThread() != app->thread()) {
        LOG4CXX_WARN(Log(), "called off the QApplication's thread: no " << what);
        return false;
    }
    InstallKitWindows();
    InstallLinkPopups();
    pages::InstallTimeCodePageControls();
    pages::InstallCardAndCorePageControls();
    pages::InstallDspRoutingPageControls();
    pages::InstallRtxRoutingPageControls();
    return true;
}

QMessageBox::Icon Icon(UINT style) {
    switch (style & platform::MB_ICONMASK) {
        case platform::MB_ICONERROR:
            return QMessageBox::Critical;
        case platform::MB_ICONQUESTION:
            return QMessageBox::Question;
        case platform::MB_ICONWARNING:
            return QMessageBox::Warning;
        case platform::MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

struct ButtonAnswer {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<ButtonAnswer> Buttons(UINT style) {
    using B = QMessageBox;
    switch (style & platform::MB_TYPEMASK) {
        case platform::MB_OKCANCEL:
            return {{B::Ok, platform::IDOK}, {B::Cancel, platform::IDCANCEL}};
        case platform::MB_ABORTRETRYIGNORE:
            return {{B::Abort, platform::IDABORT}, {B::Retry, platform::IDRETRY},
                    {B::Ignore, platform::IDIGNORE}};
        case platform::MB_YESNOCANCEL:
            return {{B::Yes, platform::IDYES}, {B::No, platform::IDNO},
                    {B::Cancel, platform::IDCANCEL}};
        case platform::MB_YESNO:
            return {{B::Yes, platform::IDYES}, {B::No, platform::IDNO}};
        case platform::MB_RETRYCANCEL:
            return {{B::Retry, platform::IDRETRY}, {B::Cancel, platform::IDCANCEL}};
        default:
            return {{B::Ok, platform::IDOK}};
    }
}

// The button chosen; 0 when no box can be shown here.
int ShowBox(const MessageBoxRequest& request) {
    if (!CanMakeViewsHere("message box")) return 0;
    {
        std::lock_guard lock(g_script.mutex);
        if (g_script.boxAnswer != nullptr) return g_script.boxAnswer(g_script.boxContext, request);
    }
    g_madeWidget = true;
    // The active window may be deleted while the box is open, and take the box with it.
    RunningPrompt<QMessageBox> box(Icon(request.style), ToQString(request.caption),
                                   ToQString(request.text), QMessageBox::NoButton,
                                   QApplication::activeWindow());
    const std::vector<ButtonAnswer> buttons = Buttons(request.style);
    for (const ButtonAnswer& b : buttons) box->addButton(b.button);
    box->setDefaultButton(buttons.front().button);
    const int wanted = platform::DefaultButton(request.style);
    for (const ButtonAnswer& b : buttons)
        if (b.answer == wanted) box->setDefaultButton(b.button);
    const std::optional<int> chosen = box.Exec();
    for (const ButtonAnswer& b : buttons)
        if (chosen == b.button) return b.answer;
    // Closed by the window's close box, or gone with its parent: what Escape answers.
    return buttons.size() == 1 ? buttons.front().answer : platform::IDCANCEL;
}

class PageViews final : public IPageViewFactory {
public:
    IPageView* CreatePageView(IPageViewModel* model, const PageViewArgs& args) override {
        IPageViewFactory* scripted = nullptr;
        {
            std::lock_guard lock(g_script.mutex);
            scripted = g_script.pages;
        }
        if (!CanMakeViewsHere("page view")) return nullptr;
        if (scripted != nullptr) return scripted->CreatePageView(model, args);
        g_madeWidget = true;
        return pages::PageWidgetFactory().CreatePageView(model, args);
    }
};

class WindowViews final : public monitoring::IWindowViewFactory {
public:
    monitoring::IWindowView* CreateWindowView(monitoring::IWindowViewModel* model,
                                              const monitoring::WindowViewArgs& args) override {
        monitoring::IWindowViewFactory* scripted = nullptr;
        {
            std::lock_guard lock(g_script.mutex);
            scripted = g_script.windows;
        }
        if (!CanMakeViewsHere("window view")) return nullptr;
        if (scripted != nullptr) return scripted->CreateWindowView(model, args);
        g_madeWidget = true;
        return windows::WindowFrameFactory().CreateWindowView(model, args);
    }
    // The windows that size or place themselves by the screen ask here, as their views are made.
    SIZE ScreenSize() override {
        monitoring::IWindowViewFactory* scripted = nullptr;
        {
            std::lock_guard lock(g_script.mutex);
            scripted = g_script.windows;
        }
        if (scripted != nullptr) return scripted->ScreenSize();
        return windows::WindowFrameFactory().ScreenSize();
    }
};

// The module's menus and dialogs: the library's prompts through the seam and the module's own.
class ModulePrompts final : public platform::ui::CPromptsForwarder {
private:
    platform::ui::IPrompts& Target() override {
        if (!CanMakeViewsHere("prompt")) return platform::ui::HeadlessPrompts();
        {
            std::lock_guard lock(g_script.mutex);
            if (g_script.prompts != nullptr) return *g_script.prompts;
        }
        g_madeWidget = true;
        return dialogs_;
    }

    CDialogPrompts dialogs_;
};

PageViews g_pageViews;
WindowViews g_windowViews;
ModulePrompts g_prompts;
// The module's own menus and dialogs are its prompts too; its copy goes with it at unload.
const bool g_ownPrompts = (platform::ui::SetPrompts(&g_prompts), true);

class CTarnUIViews : public platform::com::ObjectRoot, public ITarnUIViews, public ITarnUIScript {
public:
    using Interfaces = platform::com::InterfaceMap<platform::com::InterfaceEntry<ITarnUIViews>,
                                                   platform::com::InterfaceEntry<ITarnUIScript>>;

    IPageViewFactory* PageViews() override { return &g_pageViews; }
    monitoring::IWindowViewFactory* WindowViews() override { return &g_windowViews; }
    HRESULT CanMakeViews() override {
        return CanMakeViewsHere("view") ? S_OK : E_NOT_VALID_STATE;
    }
    HRESULT ShowMessageBox(const MessageBoxRequest& request, int* answer) override {
        if (answer == nullptr) return E_POINTER;
        *answer = ShowBox(request);
        return *answer != 0 ? S_OK : E_NOT_VALID_STATE;
    }
    platform::ui::IPrompts* Prompts() override {
        return CanMakeViewsHere("prompt") ? &g_prompts : nullptr;
    }

    void ScriptMessageBoxes(BoxAnswer answer, void* context) override {
        std::lock_guard lock(g_script.mutex);
        g_script.boxAnswer = answer;
        g_script.boxContext = context;
    }
    void ScriptViews(IPageViewFactory* pages, monitoring::IWindowViewFactory* windows) override {
        std::lock_guard lock(g_script.mutex);
        g_script.pages = pages;
        g_script.windows = windows;
    }
    void ScriptPrompts(platform::ui::IPrompts* prompts) override {
        std::lock_guard lock(g_script.mutex);
        g_script.prompts = prompts;
    }
};

// The module's own dialogs ask their questions through the same boxes. The sink lives in the
// module's own copy of the event log, which goes with the module: nothing to undo at unload.
const bool g_ownBoxes = (platform::SetMessageBoxSink(&ShowBox, false), true);

// The "Tarn Properties" sheet that the manager's ShowPropertySheet creates: a widget of this
// module like the views.
bool SheetMayShow() {
    if (!CanMakeViewsHere("property sheet")) return false;
    g_madeWidget = true;
    return true;
}
HRESULT CreateSheet(IUnknown* outer, REFIID iid, void** out) {
    return pages::CreatePropertySheetFrame(&SheetMayShow, outer, iid, out);
}

platform::com::ClassTable g_classes{
    platform::com::ClassEntry::Of<CTarnUIViews>(CLSID_TarnUIViews),
    platform::com::ClassEntry{&CLSID_PropertySheetFrame, &CreateSheet},
};

// The classes as libtarn's classes are registered, and the machine-wide presets key, which
// unregistering keeps (it holds no value of its own).
std::string RegistrationScript() {
    const std::string clsid = platform::FormatGuid(CLSID_TarnUIViews);
    const std::string key = "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
    const std::string sheet =
        "[HKEY_CLASSES_ROOT\\CLSID\\" + platform::FormatGuid(CLSID_PropertySheetFrame);
    return "REGEDIT4\n\n"
           "[HKEY_CLASSES_ROOT\\TarnUI.Views.1]\n@=\"TarnUIViews Class\"\n\n"
           "[HKEY_CLASSES_ROOT\\TarnUI.Views.1\\CLSID]\n@=\"" + clsid + "\"\n\n"
           "[HKEY_CLASSES_ROOT\\TarnUI.Views]\n@=\"TarnUIViews Class\"\n\n"
           "[HKEY_CLASSES_ROOT\\TarnUI.Views\\CurVer]\n@=\"TarnUI.Views.1\"\n\n"
           "[HKEY_CLASSES_ROOT\\CLSID]\n\n" +
           key + "]\n@=\"TarnUIViews Class\"\n\n" +
           key + "\\ProgID]\n@=\"TarnUI.Views.1\"\n\n" +
           key + "\\VersionIndependentProgID]\n@=\"TarnUI.Views\"\n\n" +
           key + "\\InprocServer32]\n@=\"%MODULE%\"\n\"ThreadingModel\"=\"Apartment\"\n\n" +
           sheet + "]\n@=\"TarnUIPropertySheet Class\"\n\n" +
           sheet + "\\InprocServer32]\n@=\"%MODULE%\"\n\"ThreadingModel\"=\"Apartment\"\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\TarnUI\\Presets]\n";
}

}  // namespace
}  // namespace tarn::ui

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return tarn::ui::g_classes.GetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow() {
    if (tarn::ui::g_madeWidget) return S_FALSE;
    return platform::com::ModuleCanUnloadNow();
}

HRESULT DllRegisterServer() {
    try {
        return platform::com::RegisterScript(
            tarn::ui::RegistrationScript(),
            platform::com::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer)));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT DllUnregisterServer() {
    try {
        return platform::com::UnregisterScript(tarn::ui::RegistrationScript());
    } catch (...) {
        return S_OK;
    }
}
