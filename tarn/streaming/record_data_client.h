#pragma once
// The host's record data client: handed recorded data on the playback send thread.

#include "platform/com/unknown.h"
#include "tarn/typelib/tarnlib_studio.h"

namespace tarn::studio {

class ITarnRecordDataClient : public IUnknown {
public:
    virtual HRESULT DeliverRecordData(ITarnAudioData2* data) = 0;
    virtual HRESULT RecordRequestDone(GUID ticket) = 0;
    virtual HRESULT NotifyRecordValue(ULONG a, ULONG b) = 0;

protected:
    ~ITarnRecordDataClient() = default;
};

// {2B6F4E91-7C1D-4A35-8E2F-6A0D3C9B5E21}
inline constexpr IID IID_ITarnRecordDataClient{
    0x2B6F4E91, 0x7C1D, 0x4A35, {0x8E, 0x2F, 0x6A, 0x0D, 0x3C, 0x9B, 0x5E, 0x21}};

}  // namespace tarn::studio

TARN_DECLARE_IID(tarn::studio::ITarnRecordDataClient, tarn::studio::IID_ITarnRecordDataClient);
