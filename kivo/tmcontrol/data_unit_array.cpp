/*
 * Keeps a fixed block of 49 units behind a counted interface and copies it whole, the
 * array-to-array copies going through the other array's CopyIn and CopyOut; the count is atomic
 * but the units have no lock, so callers must order their own access.
 */
#include "kivo/tmcontrol/data_unit_array.h"

#include <cstring>

namespace kivo {

HRESULT CDataUnitArray::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IDataUnitArray) {
        *ppvObject = static_cast<IDataUnitArray*>(this);
        // The caller releases what it was given: without this reference its release would
        // free the array under its owner.
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CDataUnitArray::AddRef() {
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CDataUnitArray::Release() {
    // fetch_sub returns the count before the subtraction: 1 means the last reference went.
    // Acquire-release makes other owners' earlier writes visible before the delete.
    const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT CDataUnitArray::Reset() {
    std::memset(units_, 0, sizeof(units_));
    return S_OK;
}

HRESULT CDataUnitArray::GetUnit(ULONG index, DataUnit* unit) {
    if (unit == nullptr || index >= kDataUnitCount) return E_INVALIDARG;
    *unit = units_[index];
    return S_OK;
}

// Hands out the live storage without adding a reference: the pointer is good only while the array
// lives.
HRESULT CDataUnitArray::GetData(DataUnit** units) {
    if (units == nullptr) return E_INVALIDARG;
    *units = units_;
    return S_OK;
}

HRESULT CDataUnitArray::CopyOut(void* destination) {
    if (destination == nullptr) return E_INVALIDARG;
    std::memmove(destination, units_, sizeof(units_));
    return S_OK;
}

HRESULT CDataUnitArray::CopyIn(const void* source) {
    if (source == nullptr) return E_INVALIDARG;
    // The source may be units_ itself, when CopyToArray is given this same array; memmove allows
    // the overlap.
    std::memmove(units_, source, sizeof(units_));
    return S_OK;
}

HRESULT CDataUnitArray::CopyToArray(IDataUnitArray* other) {
    if (other == nullptr) return E_INVALIDARG;
    return other->CopyIn(units_);
}

HRESULT CDataUnitArray::CopyFromArray(IDataUnitArray* other) {
    if (other == nullptr) return E_INVALIDARG;
    return other->CopyOut(units_);
}

}  // namespace kivo
