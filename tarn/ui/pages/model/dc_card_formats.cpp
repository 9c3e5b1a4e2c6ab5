/*
 * Fills, reads, sends and parses the audio data format that card pages offer for DXD and DSD
 * projects; a format that cannot be read, or that the lists do not offer, leaves the caller's
 * value alone.
 */
#include "tarn/ui/pages/model/dc_card_formats.h"

#include <string>

#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {

void FillAudioFormatLists(platform::ui::CDialogControls& c) {
    for (int id : {kDCInputAudioFormat, kDCOutputAudioFormat}) {
        platform::ui::CComboModel* list = c.Combo(id);
        list->ResetContent();
        list->AddString(u"DXD", kFormatDXD);
        list->AddString(u"DSD", kFormatDSD);
    }
}

HRESULT ReadAudioFormat(ITarnDC& dc, bool input, LONG& format) {
    tagTarnAudioDataFormat read{};
    const HRESULT hr = input ? dc.GetInputAudioDataFormat(TarnAM_DXD, &read)
                             : dc.GetOutputAudioDataFormat(TarnAM_DXD, &read);
    if (SUCCEEDED(hr)) format = read;
    return hr;
}

// A failed first mode does not stop the second, and the last answer other than S_OK decides the
// result. A success code such as S_FALSE becomes E_FAIL, so S_OK means that the card took both.
HRESULT SendAudioFormat(ITarnDC& dc, bool input, LONG format) {
    const auto f = static_cast<tagTarnAudioDataFormat>(format);
    HRESULT result = S_OK;
    for (tagTarnAudioMode mode : {TarnAM_DSD64, TarnAM_DXD}) {
        const HRESULT hr =
            input ? dc.SetInputAudioDataFormat(mode, f) : dc.SetOutputAudioDataFormat(mode, f);
        if (hr != S_OK) result = FAILED(hr) ? hr : E_FAIL;
    }
    return result;
}

void XmlGetAudioFormat(const platform::xml::Node& element, const char16_t* key, LONG& format) {
    ULONG read = 0;
    if (SUCCEEDED(XmlGetULong(element, std::u16string(key) + u"/text()", read)) &&
        (read == static_cast<ULONG>(kFormatDXD) || read == static_cast<ULONG>(kFormatDSD)))
        format = static_cast<LONG>(read);
}

}  // namespace tarn::ui::pages
