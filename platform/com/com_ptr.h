#pragma once
// ComPtr<T>: one reference to a component object, released when the pointer lets go of it.
// Taking a raw pointer adds a reference; Attach takes over one that the caller owns, Detach
// hands it back.

#include <concepts>
#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace platform::com {

template <typename T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    explicit ComPtr(T* p) noexcept : p_(p) { AddRefHeld(); }
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefHeld(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <typename U>
        requires std::convertible_to<U*, T*>
    ComPtr(const ComPtr<U>& other) noexcept : p_(other.Get()) {
        AddRefHeld();
    }
    template <typename U>
        requires std::convertible_to<U*, T*>
    ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Releases the held reference.
    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Takes over a reference the caller owns.
    void Attach(T* p) noexcept {
        Reset();
        p_ = p;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // For out parameters: releases what is held and lends the slot.
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &p_;
    }
    // The slot as the void** of QueryInterface and the creation functions.
    void** ReleaseAndGetVoidAddressOf() noexcept {
        return reinterpret_cast<void**>(ReleaseAndGetAddressOf());
    }

    // Hands out one more reference; E_POINTER for a null out.
    HRESULT CopyTo(T** out) const noexcept {
        if (out == nullptr) return E_POINTER;
        *out = p_;
        AddRefHeld();
        return S_OK;
    }

    // QueryInterface for U's identifier; *out is null on failure.
    template <typename U>
    HRESULT As(ComPtr<U>* out) const noexcept {
        if (out == nullptr) return E_POINTER;
        if (p_ == nullptr) {
            out->Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(IidOf<U>(), out->ReleaseAndGetVoidAddressOf());
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    void AddRefHeld() const noexcept {
        if (p_ != nullptr) p_->AddRef();
    }

    T* p_ = nullptr;
};

// True when both pointers reach the same object: their IUnknown answers are equal.
inline bool IsSameObject(IUnknown* a, IUnknown* b) noexcept {
    if (a == nullptr || b == nullptr) return a == b;
    ComPtr<IUnknown> ua, ub;
    if (FAILED(a->QueryInterface(IID_IUnknown, ua.ReleaseAndGetVoidAddressOf())) ||
        FAILED(b->QueryInterface(IID_IUnknown, ub.ReleaseAndGetVoidAddressOf())))
        return false;
    return ua.Get() == ub.Get();
}

}  // namespace platform::com
