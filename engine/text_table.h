#pragma once

// Texts shared by the nodes of one check, packed, and the one-byte lock the
// nodes hold their parts under.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace ypk {

// A lock for data held a few instructions at a time by rarely more than one
// thread: one byte, where a std::mutex takes forty, in a record kept for
// every link of a site.
class TinyLock {
public:
    void lock() {
        while (m_held.test_and_set(std::memory_order_acquire))
            m_held.wait(true, std::memory_order_relaxed);
    }
    void unlock() {
        m_held.clear(std::memory_order_release);
        m_held.notify_one();
    }

private:
    std::atomic_flag m_held;
};

// Texts shared by the nodes of one check: an address or a label written on
// many pages is kept once, its length before its bytes, packed in blocks.
// A text, once in, stays put until the table goes. Any thread.
class TextTable {
public:
    TextTable() = default;
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;
    // The packed text (see packedText) equal to text.
    const char* intern(std::string_view text);

private:
    // Room for a packed text of that many bytes.
    char* place(std::size_t bytes);
    void grow();

    std::mutex m_lock;
    std::vector<const char*> m_slots; // open addressing, at most 3/4 used
    std::size_t m_used = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

// The text a packed text holds: a 4-byte length, then the bytes.
inline std::string_view packedText(const char* packed) {
    std::uint32_t length;
    std::memcpy(&length, packed, sizeof length);
    return {packed + sizeof length, length};
}
// The bytes text takes packed.
inline std::size_t packedSize(std::string_view text) {
    return sizeof(std::uint32_t) + text.size();
}
// Packs text at at, which has room for packedSize(text) bytes; returns at.
inline const char* writePacked(char* at, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), text.size());
    return at;
}

} // namespace ypk
