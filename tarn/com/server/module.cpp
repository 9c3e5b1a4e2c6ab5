// The in-process server: its four entry points, its class table and the static objects that
// live as long as the library is loaded (the application object and the component loggers),
// constructed at load and destroyed in reverse order at unload.

#include <log4cxx/logger.h>

#include "platform/com/class_table.h"
#include "platform/com/module.h"
#include "platform/com/registrar.h"
#include "platform/com/server.h"
#include "platform/eventlog/message_box.h"
#include "platform/sync/thread_ref.h"
#include "platform/ui/prompts.h"
#include "tarn/com/manager.h"
#include "tarn/com/resources/resources.h"
#include "tarn/com/server/logging.h"
#include "tarn/com/server/registration.h"
#include "tarn/com/server/ui_seam.h"
#include "tarn/kernel/host/host_factory.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "tarn/monitoring/window_view.h"
#include "tarn/streaming/audio_data.h"
#include "tarn/streaming/timecode_generator.h"
#include "tarn/studio/studio.h"
#include "vncommon/messages/message.h"

namespace tarn::com {
namespace {

// The application object: configures logging first and remembers the thread that loaded the
// library (the thread on which the host's windows live).
class CTarnApp {
public:
    CTarnApp() : mainThread_(platform::CurrentThreadId()) { ConfigureLogging(); }
    bool IsMainThread() const { return platform::CurrentThreadId() == mainThread_; }

private:
    DWORD mainThread_;
};

CTarnApp g_app;

// Created at load, released at unload.
struct ComponentLoggers {
    log4cxx::LoggerPtr ondrel = log4cxx::Logger::getLogger("Tarn.Ondrel");
    log4cxx::LoggerPtr tessel = log4cxx::Logger::getLogger("Tarn.Tessel");
    log4cxx::LoggerPtr native = log4cxx::Logger::getLogger("Tarn.Native");
    log4cxx::LoggerPtr manager = log4cxx::Logger::getLogger("Tarn.Manager");
    log4cxx::LoggerPtr micPre = log4cxx::Logger::getLogger("Tarn.MicPre");
    log4cxx::LoggerPtr kernelHandler = log4cxx::Logger::getLogger("Tarn.KernelHandler");
};
ComponentLoggers g_loggers;

// The Tessel platform's back-end, for as long as the library is loaded.
struct TesselBackEnd {
    kernel::FactoryMaker previous = kernel::RegisterRtxNativeFactory();
    ~TesselBackEnd() { kernel::SetFactoryMaker(kernel::kPlatformTessel, previous); }
};
TesselBackEnd g_tesselBackEnd;

// The DSP-card platform's back-end, likewise.
struct DspCardBackEnd {
    kernel::FactoryMaker previous = kernel::RegisterOndrelFactory();
    ~DspCardBackEnd() { kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous); }
};
DspCardBackEnd g_dspCardBackEnd;

// The native host platform's back-end, likewise.
struct HostBackEnd {
    kernel::FactoryMaker previous = kernel::RegisterHostFactory();
    ~HostBackEnd() { kernel::SetFactoryMaker(kernel::kPlatformNativeHost, previous); }
};
HostBackEnd g_hostBackEnd;

// The UI module's stand-ins in the library's seams, from load to unload; the module itself is
// made on the first view or box. The box sink stays: it lives in the library's own copy of the
// event log, whose statics may already be gone when this one is destroyed. The pages are the
// library's own (tarn/ui/pages/model registers their factory), and so are the windows
// (tarn/ui/windows/model); only their views are the module's.
struct UiSeams {
    monitoring::IWindowViewFactory* previousWindows =
        monitoring::SetWindowViewFactory(&WindowViewSeam());
    platform::ui::IPrompts* previousPrompts = platform::ui::SetPrompts(&PromptsSeam());
    UiSeams() { platform::SetMessageBoxSink(MessageBoxSeam(), false); }
    ~UiSeams() {
        platform::ui::SetPrompts(previousPrompts);
        monitoring::SetWindowViewFactory(previousWindows);
        ReleaseUiViews();
    }
};
UiSeams g_uiSeams;

// The library's one message reporter lives as long as the library is loaded.
CMessage& g_message = CMessage::Instance();

platform::com::ClassTable g_classes{
    platform::com::ClassEntry::Of<CManager>(CLSID_TarnManager),
    platform::com::ClassEntry::Of<CResources>(CLSID_TarnResources),
    {&CLSID_TarnStudio, &studio::CreateStudioInstance},
    {&CLSID_TarnTimeCode, &studio::CreateTimeCodeInstance},
    {&CLSID_TarnMemoryManager, &studio::CreateMemoryManagerInstance},
};

}  // namespace
}  // namespace tarn::com

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return tarn::com::g_classes.GetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow() {
    return platform::com::ModuleCanUnloadNow();
}

HRESULT DllRegisterServer() {
    try {
        return tarn::com::RegisterServer(
            platform::com::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer)));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT DllUnregisterServer() {
    try {
        return tarn::com::UnregisterServer();
    } catch (...) {
        return S_OK;
    }
}
