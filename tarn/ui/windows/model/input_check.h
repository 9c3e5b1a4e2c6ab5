#pragma once
// The "Tarn Input Check" window: how far a card's input clock deviates from the nominal rate
// (ppm and measured frequency, on a scale that widens with the deviation) and how much it
// jitters (ns). The reader reads both at the refresh rate; each paint draws the last reading.

#include <atomic>
#include <memory>
#include <string>

#include "tarn/monitoring/io_status_sources.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

// The scale (ppm per 100 of the deviation scale) a deviation needs.
int InputCheckScale(LONG deviation);
// The label at position k (0 to 8) of a scale; empty where none is drawn.
std::u16string InputCheckLabel(int scale, int k);
std::u16string DeviationText(LONG deviation, LONG rateHz);
// The end of the deviation bar (the bar runs from 120 to it) at a scale, kept inside 0 to 240.
LONG DeviationBarEnd(LONG deviation, int scale);
// The bar's colour, green through yellow to red with its length.
COLORREF DeviationBarColour(LONG end);
// The jitter bar's width: one pixel per ns, at most 240; 0 for a negative or non-finite jitter.
LONG JitterBarWidth(float jitter);

// The window in client coordinates with the labels of `scale`; answers the scale the
// deviation needs.
int DrawInputCheck(monitoring::DisplayList& out, const monitoring::InputCheckReading& reading,
                   int scale);

class CTarnInputCheckWnd final : public CTarnHistoryWnd {
public:
    static constexpr SIZE kClient{340, 150};

    CTarnInputCheckWnd(std::unique_ptr<monitoring::IInputCheckSource> source,
                       monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    std::vector<monitoring::WindowSlider> Sliders() override { return {}; }
    LONG RepaintTop() override { return 0; }
    int Scale() const { return scale_.load(); }
    monitoring::InputCheckReading Reading() const;

protected:
    ~CTarnInputCheckWnd() override = default;
    std::u16string Title() const override { return u"Tarn Input Check"; }
    std::vector<std::u16string> KeyLevels() const override { return {u"TarnInputCheck"}; }
    unsigned KeptSettings() const override { return kKeepTransparency; }
    DWORD Style() const override;
    void ReadSettings() override;
    void WriteSettings() override;
    void OnViewMade() override;
    void Acquire() override;
    void DrawGraphs(monitoring::DisplayList&, const RECT&, SIZE) override {}

private:
    std::unique_ptr<monitoring::IInputCheckSource> source_;
    monitoring::InputCheckReading reading_;  // under the list lock
    std::atomic<int> scale_{1};
    // Kept with the other values; the reader follows the refresh rate.
    std::atomic<LONG> acquisitionSetting_{500};
};

}  // namespace tarn::ui::windows
