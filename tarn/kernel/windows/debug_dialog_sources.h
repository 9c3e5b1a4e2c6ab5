#pragma once
// What the kernel handler's debug dialogs read of it: who it is, and for the routing debug
// dialog its studio kernels, counters and overload count (CKernelHandler::ReadKivoSnapshot).

#include "tarn/monitoring/debug_kivo_source.h"

namespace tarn::kernel {

class CKernelHandler;

class CHandlerDebugLogSource final : public monitoring::IDebugDialogSource {
public:
    // The handler outlives the dialog that reads it.
    explicit CHandlerDebugLogSource(CKernelHandler& handler) : handler_(handler) {}
    monitoring::MemoryOwner Owner() override;

private:
    CKernelHandler& handler_;
};

class CHandlerDebugKivoSource final : public monitoring::IDebugKivoSource {
public:
    explicit CHandlerDebugKivoSource(CKernelHandler& handler) : handler_(handler) {}
    monitoring::MemoryOwner Owner() override;
    monitoring::KivoSnapshot Snapshot(int kernel) override;
    bool Counters(ULONG& host, ULONG& dsp) override;
    ULONG OverloadCount() override;

private:
    CKernelHandler& handler_;
};

}  // namespace tarn::kernel
