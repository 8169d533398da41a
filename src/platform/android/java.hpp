#pragma once
// The least of the platform's Java bridge that the Android stand-ins need: the current activity handle,
// direct byte buffers shared with native code, and Java exceptions as C++ exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace android {

// A Java exception that reached native code. what() is the exception's message (getMessage).
class JavaException : public std::runtime_error {
public:
    explicit JavaException(const std::string& message) : std::runtime_error(message) {}
};

// Opaque handle of an Android activity. The stand-in has one activity, handle 1.
struct Activity {
    std::int64_t handle = 0;
    bool operator==(const Activity&) const = default;
};

// The application's current activity, as the platform's Java bridge reports it.
Activity CurrentActivity();

// A java.nio direct ByteBuffer: a fixed block of zero-initialised bytes whose address native code may
// read and write. Capacity is fixed at construction; the address is stable for the buffer's life.
class DirectByteBuffer {
public:
    // Allocated already zeroed (calloc): a large block (a preview buffer is megabytes) comes as fresh
    // zero pages instead of being cleared byte by byte. Throws std::bad_alloc when out of memory.
    explicit DirectByteBuffer(std::size_t capacity)
        : bytes_(capacity > 0 ? static_cast<std::byte*>(std::calloc(capacity, 1)) : nullptr), capacity_(capacity) {
        if (capacity > 0 && !bytes_) throw std::bad_alloc();
    }
    DirectByteBuffer(const DirectByteBuffer&) = delete;
    DirectByteBuffer& operator=(const DirectByteBuffer&) = delete;

    // The address of the contents (GetDirectBufferAddress); null for capacity 0.
    std::byte* address() { return bytes_.get(); }
    const std::byte* address() const { return bytes_.get(); }
    // Capacity in bytes (GetDirectBufferCapacity).
    std::int64_t capacity() const { return static_cast<std::int64_t>(capacity_); }

private:
    struct Free {
        void operator()(std::byte* p) const { std::free(p); }
    };
    std::unique_ptr<std::byte, Free> bytes_;
    std::size_t capacity_;
};

}  // namespace android
