#pragma once
// What platform detection and initialisation ask of the machine beyond the registry, the named
// objects and the back-ends: the DSP cards' drivers and manager libraries, the host's wave
// devices, the real-time subsystem's run time, boot entry and network-adapter service, the
// engine's network adapter, the RAVENNA node and the creation of outside components.
//
// The default answers are this platform's: the DSP cards' devices and manager libraries as the
// simulated machine gives them (none unless one is installed), the wave devices of alsa-lib's
// default PCM, a real-time
// subsystem that is always there (it is a layer of our own), the adapter search and binding
// changes of tarn/kernel, and no network node yet. Tests put a recording stand-in in its place.

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/guid.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "tarn/com/platform/ravenna_node.h"
#include "tarn/kernel/network/network_adapters.h"

namespace device {
class Ctessel_device_callback;
}  // namespace device
namespace platform::wave {
class WaveSystem;
}  // namespace platform::wave
class CPreamp_callback;
class CPreamp_interface;

namespace tarn::com {

// A network adapter as the adapter search fills it.
using CNetworkInterfaceInfo = tarn::kernel::CNetworkInterfaceInfo;

// The six bytes of "%x:%x:%x:%x:%x:%x" (the low byte of each number); false, with `bytes`
// untouched, when the text does not hold six numbers.
bool ParseMacAddress(std::string_view text, BYTE (&bytes)[6]);

// Whether `system` has a wave-in and a wave-out device that each report more than one channel
// and 44.1 kHz 16-bit stereo among their formats.
bool HasStereoWaveDevices(platform::wave::WaveSystem& system);

class CPlatformServices {
public:
    virtual ~CPlatformServices() = default;

    // Opens the device and closes it again at once: whether its driver answers.
    virtual bool CanOpenDevice(std::u16string_view path);

    // The DSP cards' manager libraries, loaded with a count: each successful load needs one
    // unload.
    virtual bool LoadDspManager();
    virtual void UnloadDspManager();
    virtual ULONG GetDspCount();
    virtual std::u16string GetDspDriverName(ULONG dsp);
    // Opens the DSP, reads its identity and resets its programmable logic.
    virtual HRESULT IdentifyDSPBoard(ULONG dsp);

    // A wave input and a wave output that each take 44.1 kHz 16-bit stereo, as the wave system
    // of OpenWaveSystem reports them; false without one.
    virtual bool HasStereoWaveDevices();
    // The wave mapper the host's WaveIn/Out module plays through: alsa-lib's default PCM.
    virtual std::unique_ptr<platform::wave::WaveSystem> OpenWaveSystem();

    // Whether this process may raise thread priorities above the normal classes.
    virtual bool HasSchedulingPrivilege();

    // The real-time subsystem.
    virtual bool WaitOnTesselNICSrvStarted(DWORD timeoutMs);
    virtual bool IsRunTimePresent();
    virtual bool IsTesselBootSelected();

    // The engine's own network adapter: fills `info` when found.
    virtual bool IsTesselNICPresent(CNetworkInterfaceInfo& info);
    // With 0 takes the adapter out of the system's protocols so that the engine owns it.
    virtual HRESULT SetAdapterBindings(const CNetworkInterfaceInfo& info, LONG bind);

    // Creates and starts the network node of the RAVENNA I/O.
    virtual HRESULT StartRavennaNode(device::Ctessel_device_callback* device,
                                     CPreamp_callback* preamp, const CNetworkInterfaceInfo& adapter,
                                     std::u16string_view webAppPath, std::u16string_view port,
                                     std::unique_ptr<IRavennaNode>* node);

    // An outside component by class identifier (effect factories, the VirtualASIO bridge).
    virtual HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out);

    // The pause between two looks at the network adapter.
    virtual void Sleep(DWORD milliseconds);
};

// The services in use; never null.
CPlatformServices& PlatformServices();
// Puts `services` in place (null restores the defaults) and returns the previous ones. Not
// for use while a manager initialises.
std::unique_ptr<CPlatformServices> SetPlatformServices(std::unique_ptr<CPlatformServices> services);

}  // namespace tarn::com
