#pragma once
// An index of items by 64-bit hash (open addressing, linear probing), for finding equal
// items among many with a few comparisons. Give it keyed hashes (SipHash.h) when the items
// come from outside, so they cannot be crafted to share one.

#include <cstddef>
#include <cstdint>
#include <vector>

class HashIndex {
public:
    explicit HashIndex(std::size_t items)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * items) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }

    // The index of an item already held with hash `h` for which `same(index)` holds, or
    // `index` itself, now held, when there is none.
    template <typename Same> std::size_t findOrAdd(std::uint64_t h, std::size_t index, Same same)
    {
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t s = static_cast<std::size_t>(h) & mask_;; s = (s + 1) & mask_) {
            Slot& slot = slots_[s];
            if (slot.index == 0) {
                slot = Slot{tag, static_cast<std::uint32_t>(index + 1)};
                return index;
            }
            if (slot.tag == tag && same(slot.index - 1)) return slot.index - 1;
        }
    }

    // The index of a held item with hash `h` for which `same(index)` holds, or `none`.
    template <typename Same> std::size_t find(std::uint64_t h, std::size_t none, Same same) const
    {
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t s = static_cast<std::size_t>(h) & mask_;; s = (s + 1) & mask_) {
            const Slot& slot = slots_[s];
            if (slot.index == 0) return none;
            if (slot.tag == tag && same(slot.index - 1)) return slot.index - 1;
        }
    }

    // Starts loading the first slot of hash `h`: a table larger than the cache answers
    // several lookups at once when each is announced a few lookups ahead.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[static_cast<std::size_t>(h) & mask_]); }

private:
    struct Slot {
        std::uint32_t tag = 0;    // the hash's upper half; the lower one chose the slot
        std::uint32_t index = 0;  // item index + 1; 0 for a free slot
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};
