#pragma once
// What the manager's sources share at their edge: the "Tarn.Manager" logger, and the boundary
// that turns an exception escaping an operation into its HRESULT, since none may cross a
// component call.

#include <log4cxx/logger.h>

#include <new>

#include "platform/core/hresult.h"

namespace tarn::com {

inline log4cxx::LoggerPtr ManagerLogger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}

template <typename F>
HRESULT Boundary(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace tarn::com
