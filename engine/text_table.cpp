/*
 * Keeps one packed copy of each distinct text and hands out a pointer to it. intern holds the lock
 * for its whole run, so grow and place work under it without locking. The slots hold pointers into
 * the blocks, so growing them moves no text.
 */
#include "engine/text_table.h"

namespace ypk {

const char* TextTable::intern(std::string_view text) {
    std::lock_guard lock(m_lock);
    // Growing first gives an empty table its slots before the mask is taken, and keeps a slot free
    // to end the probe below. With 1024 slots the 768th text still fits; the 769th doubles them.
    if (4 * (m_used + 1) > 3 * m_slots.size())
        grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(text)&mask;
    for (; m_slots[i]; i = (i + 1) & mask) {
        if (packedText(m_slots[i]) == text)
            return m_slots[i];
    }
    const char* packed = writePacked(place(packedSize(text)), text);
    m_slots[i] = packed;
    ++m_used;
    return packed;
}

char* TextTable::place(std::size_t bytes) {
    constexpr std::size_t BlockSize = 64 * 1024;
    // A long text takes a block of its own, so the current one goes on.
    if (bytes > BlockSize / 4) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(bytes));
        return m_blocks.back().get();
    }
    // What is left of the old block, less than 16 KiB, is given up.
    if (bytes > m_left) {
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        m_next = m_blocks.back().get();
        m_left = BlockSize;
    }
    char* at = m_next;
    m_next += bytes;
    m_left -= bytes;
    return at;
}

void TextTable::grow() {
    // Sizes run 1024, 2048 and so on, since the masks need a power of two.
    std::vector<const char*> old(std::max<std::size_t>(1024, 2 * m_slots.size()));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const char* packed : old) {
        if (!packed)
            continue;
        std::size_t i = std::hash<std::string_view>{}(packedText(packed)) & mask;
        while (m_slots[i])
            i = (i + 1) & mask;
        m_slots[i] = packed;
    }
}

} // namespace ypk
