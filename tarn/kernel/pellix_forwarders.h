#pragma once
// The kernel handler's Pellix metering forwarders: PellixMetering03 to PellixMetering100, one
// per method of the metering module's face, each taking the studio kernel first.

#include "kivo/tmcontrol/pellix_metering_interface.h"

// (params) -> (CStudioKernel* kernel, params)
#define TARN_PELLIX_WITH_KERNEL(...) (CStudioKernel * kernel __VA_OPT__(, ) __VA_ARGS__)
#define TARN_PELLIX_HANDLER_DECLARE(position, tag, name, params, args) \
    HRESULT PellixMetering##tag TARN_PELLIX_WITH_KERNEL params;
