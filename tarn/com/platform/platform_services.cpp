/*
 * Forwards the questions that detection and initialisation ask of the machine to the platform and
 * kernel helpers, and turns their answers into plain booleans, counts, strings and HRESULTs.
 * Callers reach these methods through PlatformServices(), which picks between an installed
 * replacement and one shared default object. The choice is made under a mutex at the moment of the
 * call, and the reference is then used without it. The DSP queries depend on LoadDspManager having
 * succeeded first; without it they answer with zero or an empty name.
 */
#include "tarn/com/platform/platform_services.h"
#include "tarn/com/platform/ravenna_node.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/com/runtime.h"
#include "platform/core/wstring.h"
#include "platform/devices/device/device.h"
#include "platform/devices/sound/wave_mapper_alsa.h"
#include "platform/sync/sleep.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"
#include "tarn/kernel/network/network_bindings.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "vncommon/threads/thread_priority.h"

namespace tarn::com {
namespace {

// Guards the pointer below, not the object behind it: a reference already handed out is used after
// the lock is gone.
std::mutex g_servicesMutex;
// Null means that the defaults are in use, so the default object itself is never stored here.
std::unique_ptr<CPlatformServices> g_services;

// Built on first use, so nothing depends on the order in which globals are initialised.
CPlatformServices& DefaultServices() {
    static CPlatformServices services;
    return services;
}

}  // namespace

// The numbers are parsed into a local array first, so a failed parse leaves the caller's bytes
// alone. With "0:1:2:3:4:1A2" the last number is 0x1A2 and its low byte 0xA2 is stored.
bool ParseMacAddress(std::string_view text, BYTE (&bytes)[6]) {
    // sscanf needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    unsigned int v[6] = {};
    char tail = 0;
    const int n = std::sscanf(copy.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3],
                              &v[4], &v[5], &tail);
    if (n < 6) return false;
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<BYTE>(v[i] & 0xFF);
    return true;
}

// No access rights, open-existing, overlapped: only whether the driver answers.
bool CPlatformServices::CanOpenDevice(std::u16string_view path) {
    return platform::devices::CreateFileW(path, 0, 0, 3,
                                          platform::devices::FILE_FLAG_OVERLAPPED) != nullptr;
}
bool CPlatformServices::LoadDspManager() {
    return tarn::kernel::TMWrapper::Load() == 1;
}
void CPlatformServices::UnloadDspManager() {
    tarn::kernel::TMWrapper::Unload();
}
ULONG CPlatformServices::GetDspCount() {
    return tarn::kernel::TMWrapper::IsLoaded() ? tarn::kernel::TMWrapper::tmmanDSPGetNum() : 0;
}
std::u16string CPlatformServices::GetDspDriverName(ULONG dsp) {
    // An empty name stands both for libraries that are not loaded and for a failed query, so the
    // caller can't tell the two apart.
    if (!tarn::kernel::TMWrapper::IsLoaded()) return {};
    char path[260] = {};
    if (tarn::kernel::TMWrapper::tmmanDSPGetTMOndDriverName(dsp, path, sizeof(path)) != 0)
        return {};
    return platform::Utf8ToUtf16(path);
}
HRESULT CPlatformServices::IdentifyDSPBoard(ULONG dsp) {
    return tarn::kernel::IdentifyDSPBoard(dsp);
}

bool HasStereoWaveDevices(platform::wave::WaveSystem& system) {
    // 44.1 kHz, stereo, 16-bit in the capability bits of a wave device.
    constexpr DWORD k44kStereo16 = 0x800;
    // Looks at device 0 of the given direction. The capability fields are read after GetCaps has
    // succeeded, because the && stops at the first failure.
    const auto stereo = [&](bool input) {
        platform::wave::WaveCaps caps;
        return system.GetCaps(0, input, &caps) == platform::wave::MMSYSERR_NOERROR &&
               caps.channels > 1 && (caps.formats & k44kStereo16) != 0;
    };
    return stereo(true) && stereo(false);
}

bool CPlatformServices::HasStereoWaveDevices() {
    const std::unique_ptr<platform::wave::WaveSystem> system = OpenWaveSystem();
    // The full qualification is needed: inside the class the member of the same name hides the
    // free function.
    return system != nullptr && ::tarn::com::HasStereoWaveDevices(*system);
}
std::unique_ptr<platform::wave::WaveSystem> CPlatformServices::OpenWaveSystem() {
    return platform::wave::OpenAlsaWaveSystem({});
}

bool CPlatformServices::HasSchedulingPrivilege() {
    return CurrentProcessHasPrivilege(SE_INC_BASE_PRIORITY_NAME);
}

// The real-time subsystem is our own layer, with nothing to boot and no adapter service to
// wait for; whether it is present is its run time's answer.
bool CPlatformServices::WaitOnTesselNICSrvStarted(DWORD) {
    return true;
}
bool CPlatformServices::IsRunTimePresent() {
    return kernel::IsTesselPlatformPresent();
}
bool CPlatformServices::IsTesselBootSelected() {
    return true;
}

bool CPlatformServices::IsTesselNICPresent(CNetworkInterfaceInfo& info) {
    return kernel::IsTesselNICPresent(&info, false);
}
HRESULT CPlatformServices::SetAdapterBindings(const CNetworkInterfaceInfo& info, LONG bind) {
    kernel::CWindowsNetworkInterfaceHelper helper;
    return helper.SetAdapterBindings(info, bind != 0);
}

HRESULT CPlatformServices::StartRavennaNode(device::Ctessel_device_callback* callback,
                                            CPreamp_callback* preamp,
                                            const CNetworkInterfaceInfo& adapter,
                                            std::u16string_view webAppPath,
                                            std::u16string_view port,
                                            std::unique_ptr<IRavennaNode>* node) {
    return StartTesselRavennaNode(callback, preamp, adapter, webAppPath, port, node);
}

HRESULT CPlatformServices::CreateInstance(const CLSID& clsid, const IID& iid, void** out) {
    // The component is created without aggregation and in this process; on success the caller owns
    // the reference in `out`.
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, iid, out);
}

void CPlatformServices::Sleep(DWORD milliseconds) {
    platform::Sleep(std::chrono::milliseconds(milliseconds));
}

CPlatformServices& PlatformServices() {
    std::lock_guard lock(g_servicesMutex);
    return g_services ? *g_services : DefaultServices();
}

std::unique_ptr<CPlatformServices> SetPlatformServices(
    std::unique_ptr<CPlatformServices> services) {
    std::lock_guard lock(g_servicesMutex);
    // After the swap the parameter holds the previous services, which pass to the caller. If the
    // defaults were in use the result is null, and handing that null back later restores them.
    std::swap(g_services, services);
    return services;
}

}  // namespace tarn::com
