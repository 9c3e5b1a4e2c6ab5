#pragma once
// The input check window's view of a kernel handler: the deviation and jitter of its card's
// input clock and the handler's nominal rate.

#include "tarn/monitoring/io_status_sources.h"

namespace tarn::kernel {

class CKernelHandler;

class CHandlerInputCheckSource final : public monitoring::IInputCheckSource {
public:
    // The handler outlives the window that reads it.
    explicit CHandlerInputCheckSource(CKernelHandler& handler) : handler_(handler) {}

    monitoring::InputCheckReading Read() override;

private:
    CKernelHandler& handler_;
};

}  // namespace tarn::kernel
