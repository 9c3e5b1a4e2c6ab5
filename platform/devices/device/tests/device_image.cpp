// A second image with its own copy of the device layer, hiding all of it as an in-process
// server does: only these two entry points are seen from outside.
#include <memory>

#include "platform/core/hresult.h"
#include "platform/devices/device/device.h"

namespace {

class QuietDevice : public platform::devices::SimulatedDevice {
public:
    DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD& returned) override {
        returned = 0;
        return 0;
    }
};

std::unique_ptr<platform::devices::DeviceRegistration> g_registration;

}  // namespace

extern "C" {
// The error of opening "\\.\<name>" from this image; 0 when it opened.
__attribute__((visibility("default"))) DWORD DeviceImageOpen(const char16_t* name) {
    auto file = platform::devices::CreateFileW(std::u16string(u"\\\\.\\") + name, 0, 0, 0, 0);
    return file ? 0 : ::GetLastError();
}
// Registers (true) or removes (false) the device "ImageDevice" from this image.
__attribute__((visibility("default"))) bool DeviceImageRegister(bool on) {
    if (!on) {
        g_registration.reset();
        return true;
    }
    g_registration = platform::devices::RegisterDevice(
        u"ImageDevice", [] { return std::make_shared<QuietDevice>(); });
    return g_registration != nullptr;
}
}
