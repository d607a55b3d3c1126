#pragma once

#include <utility>

namespace tessarine {

// Move-only owner of one OS handle. Traits supply the handle type, its empty value and how to
// release it:
//   struct Traits { using Value = int; static Value empty(); static void release(Value); };
template <class Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value adopted) : value_(adopted) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] Value get() const { return value_; }
    [[nodiscard]] bool valid() const { return value_ != Traits::empty(); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without releasing.
    [[nodiscard]] Value release() { return std::exchange(value_, Traits::empty()); }

    void reset(Value replacement = Traits::empty()) {
        Value old = std::exchange(value_, replacement);
        if (old != Traits::empty()) {
            Traits::release(old);
        }
    }

private:
    Value value_ = Traits::empty();
};

}  // namespace tessarine
