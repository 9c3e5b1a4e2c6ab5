#include "ravenna/device/tests/device_fixture.h"
