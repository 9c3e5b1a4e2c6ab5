/*
 * Creates, queries and releases the free-threaded marshaler an object may aggregate; until
 * creation succeeds, queries answer E_NOINTERFACE.
 */
#include "platform/com/object.h"

namespace platform::com {

ObjectRoot::~ObjectRoot() {
    // Cleared before Release, so the member is already null if that call comes back.
    if (IUnknown* marshaler = std::exchange(marshaler_, nullptr)) marshaler->Release();
}

HRESULT ObjectRoot::CreateFreeThreadedMarshaler() noexcept {
    if (marshaler_ != nullptr) return S_OK;
    return CoCreateFreeThreadedMarshaler(controlling_, &marshaler_);
}

HRESULT ObjectRoot::QueryMarshaler(REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (marshaler_ == nullptr) return E_NOINTERFACE;
    return marshaler_->QueryInterface(iid, out);
}

}  // namespace platform::com
