// The real-time network driver's process (see nic_driver_process.h).
#include "platform/devices/nic/nic_driver_process.h"

int main(int argc, char** argv) { return platform::devices::nic::RunDriverProcess(argc, argv); }
