#pragma once
// The sink through which the I/O devices manager tells the manager that its devices changed.

#include "platform/com/unknown.h"

namespace tarn::com {

class IIODevicesManagerAdviseSink : public IUnknown {
public:
    // QueryInterface answers E_NOTIMPL.
    virtual HRESULT OnIODevicesChanged() = 0;

protected:
    ~IIODevicesManagerAdviseSink() = default;
};

}  // namespace tarn::com
