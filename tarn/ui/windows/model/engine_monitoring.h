#pragma once
// "Tarn Monitoring": the engine's loads as strip charts. The graphs it holds follow what the
// manager has set up when the window opens: the real-time cores ("Tessel Load"), the host
// plug-in workers ("VST Load"), always the timecode interrupts' intervals ("TimeCode
// Interrupt"), and each DSP card's load and DMA load ("Ondrel Load", "DMA Load").

#include <memory>
#include <optional>
#include <vector>

#include "tarn/monitoring/engine_monitoring_source.h"
#include "tarn/ui/windows/model/graph_container.h"

namespace tarn::ui::windows {

class CTarnMonitoringWnd final : public CVNGraphContainerWnd {
public:
    CTarnMonitoringWnd(std::unique_ptr<monitoring::IEngineMonitoringSource> source,
                       monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    HRESULT Initialize() override;

protected:
    ~CTarnMonitoringWnd() override = default;
    std::u16string GetRegistryKey() const override { return u"TarnMonitoring"; }

private:
    std::unique_ptr<monitoring::IEngineMonitoringSource> source_;
};

}  // namespace tarn::ui::windows
