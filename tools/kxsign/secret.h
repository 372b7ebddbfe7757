// A buffer for key material and passphrases: allocated once at its full
// size and never grown (growing would leave a copy behind in freed memory),
// wiped before it is released.
#ifndef KXSIGN_SECRET_H
#define KXSIGN_SECRET_H

#include <cstddef>
#include <memory>
#include <utility>

namespace kxsign {

class Secret {
public:
    explicit Secret(std::size_t capacity = 0)
        : bytes_(capacity > 0 ? new unsigned char[capacity]() : nullptr), capacity_(capacity) {}
    ~Secret() { Wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    unsigned char* data() { return bytes_.get(); }
    const unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // Sets how many of the bytes are in use: at most the capacity.
    void set_size(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }

    // Exchanges two buffers without copying their bytes.
    void Swap(Secret& other) {
        bytes_.swap(other.bytes_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
    }

    // Zeroes every byte, in a way the compiler does not drop.
    void Wipe() {
        volatile unsigned char* p = bytes_.get();
        for (std::size_t i = 0; i < capacity_; ++i) p[i] = 0;
        size_ = 0;
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace kxsign

#endif
