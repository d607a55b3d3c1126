#pragma once

// Owners for COM references and COM-allocated strings, and the reference-counted handler objects the
// shell gives the runtime.

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "webview2_abi.h"

namespace tessarine::webview2 {

// Owns one reference to a COM object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already owns (an out-parameter's result).
    static ComPtr adopt(T* pointer) {
        ComPtr owner;
        owner.pointer_ = pointer;
        return owner;
    }
    // Adds a reference of its own to a borrowed pointer.
    static ComPtr retain(T* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return adopt(pointer);
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    void reset() {
        if (T* old = std::exchange(pointer_, nullptr)) {
            old->Release();
        }
    }
    // For an out-parameter: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &pointer_;
    }
    [[nodiscard]] T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // QueryInterface for another interface; empty on failure, with the result in `result`.
    template <class U>
    ComPtr<U> query(HRESULT* result = nullptr) const {
        void* raw = nullptr;
        HRESULT hr = E_POINTER;
        if (pointer_ != nullptr) {
            hr = pointer_->QueryInterface(iid_of<U>, &raw);
        }
        if (result != nullptr) {
            *result = hr;
        }
        // On failure whatever a broken callee wrote is not a reference.
        return SUCCEEDED(hr) ? ComPtr<U>::adopt(static_cast<U*>(raw)) : ComPtr<U>();
    }

  private:
    T* pointer_ = nullptr;
};

// Owns a string the callee allocated with the COM task allocator.
class CoTaskMemText {
  public:
    CoTaskMemText() = default;
    CoTaskMemText(const CoTaskMemText&) = delete;
    CoTaskMemText& operator=(const CoTaskMemText&) = delete;
    ~CoTaskMemText() { ::CoTaskMemFree(text_); }

    LPWSTR* put() {
        ::CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    [[nodiscard]] std::wstring value() const { return text_ != nullptr ? std::wstring(text_) : std::wstring(); }

  private:
    LPWSTR text_ = nullptr;
};

// A heap object implementing one handler interface by calling a function from Invoke. It answers
// QueryInterface for IUnknown and its own interface only, and deletes itself with its last reference.
// While Invoke runs it holds a reference of its own, so a function that unregisters the handler (and
// so drops the runtime's reference) does not pull the object out from under itself.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Handler;

// Deleted only by its own Release, as the final class it is (see webview2_abi.h on destructors).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Interface, class First, class Second>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(First, Second)> final : public Interface {
  public:
    using Function = std::function<void(First, Second)>;

    explicit Handler(Function function) : function_(std::move(function)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, iid_of<IUnknown>) || IsEqualIID(iid, iid_of<Interface>)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
        AddRef();
        try {
            function_(first, second);
        } catch (...) {
            // A handler's failure never travels into the runtime.
        }
        Release();
        return S_OK;
    }

  private:
    ~Handler() = default;

    std::atomic<ULONG> references_{1};
    Function function_;
};

#pragma GCC diagnostic pop

// A new handler object, owned by the returned reference.
template <class Interface, class Function>
ComPtr<Interface> make_handler(Function function) {
    return ComPtr<Interface>::adopt(new Handler<Interface>(typename Handler<Interface>::Function(std::move(function))));
}

}  // namespace tessarine::webview2
