#pragma once
// What the MADI and AES/EBU card pages share: the audio data format of DSD and DXD projects on
// the card's input and output (lists 1501 and 1685).

#include "platform/ui/dialog_controls.h"
#include "platform/xml/document.h"
#include "tarn/kernel/dc_interfaces.h"

namespace tarn::ui::pages {

inline constexpr int kDCInputAudioFormat = 1501;
inline constexpr int kDCOutputAudioFormat = 1685;
inline constexpr LONG kFormatDXD = 1;
inline constexpr LONG kFormatDSD = 2;

// Fills both lists with "DXD" and "DSD", their codes as item data.
void FillAudioFormatLists(platform::ui::CDialogControls& c);
// The format the card uses in DXD projects.
HRESULT ReadAudioFormat(ITarnDC& dc, bool input, LONG& format);
// Sends the format for DSD64 and then for DXD projects; S_OK only when the card took both.
HRESULT SendAudioFormat(ITarnDC& dc, bool input, LONG format);
// Reads a format element; only a format the lists offer is taken.
void XmlGetAudioFormat(const platform::xml::Node& element, const char16_t* key, LONG& format);

}  // namespace tarn::ui::pages
