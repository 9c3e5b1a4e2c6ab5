// The device table every image of the process meets at.
#include "platform/devices/device/device_table.h"

namespace platform::devices::detail {

__attribute__((visibility("default"))) DeviceTable& SharedDeviceTable() {
    static DeviceTable table;
    return table;
}

}  // namespace platform::devices::detail
