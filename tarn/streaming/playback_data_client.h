#pragma once
// The host's playback data client: asked for data by ticket on the playback send thread.

#include "platform/com/unknown.h"

namespace tarn::studio {

// Asked for data by ticket; a nonzero answer refuses.
class ITarnPlaybackDataClient : public IUnknown {
public:
    virtual HRESULT RequestData(GUID ticket, ULONG stream, LONGLONG start, ULONG length) = 0;
    virtual HRESULT NotifyStall(LONGLONG samples) = 0;
    virtual HRESULT NotifyValue(LONGLONG value) = 0;
    virtual HRESULT NotifyPosition(LONGLONG samples) = 0;
    virtual HRESULT NotifyCacheRequest() = 0;

protected:
    ~ITarnPlaybackDataClient() = default;
};

// {2B6F4E90-7C1D-4A35-8E2F-6A0D3C9B5E21}
inline constexpr IID IID_ITarnPlaybackDataClient{
    0x2B6F4E90, 0x7C1D, 0x4A35, {0x8E, 0x2F, 0x6A, 0x0D, 0x3C, 0x9B, 0x5E, 0x21}};

}  // namespace tarn::studio

TARN_DECLARE_IID(tarn::studio::ITarnPlaybackDataClient, tarn::studio::IID_ITarnPlaybackDataClient);
