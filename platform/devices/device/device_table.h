#pragma once
// The process's one device table. It lives in a shared library of its own so that every image
// of the process (a host, the in-process server it loads) registers and opens devices in the
// same table; each image carries the device layer's code, but none a table of its own.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::devices::detail {

struct DeviceEntry;

struct DeviceTable {
    std::mutex lock;
    // Keyed by the upper-cased name: device names are not case-sensitive.
    std::map<std::u16string, std::weak_ptr<DeviceEntry>> entries;
};

__attribute__((visibility("default"))) DeviceTable& SharedDeviceTable();

}  // namespace platform::devices::detail
