#pragma once

#include <glib-object.h>

#include <utility>

namespace tessarine {

// Owner of one GObject reference. `adopt` takes over a reference the caller already owns (what a
// *_new function returns); `retain` adds one of its own.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    [[nodiscard]] static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    [[nodiscard]] static GObjectPtr retain(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectPtr(object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (T* old = std::exchange(object_, nullptr)) {
            g_object_unref(old);
        }
    }

private:
    explicit GObjectPtr(T* object) : object_(object) {}

    T* object_ = nullptr;
};

}  // namespace tessarine
