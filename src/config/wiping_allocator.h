// An allocator whose blocks are wiped before they go back to the heap, for
// containers that hold what was read from the rc file: a freed block would
// otherwise keep the file's bytes (keys among them) for anyone who later
// reads that memory.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel_util.h"

namespace ziruduz {

template <class T>
struct wiping_allocator {
    using value_type = T;

    wiping_allocator() noexcept = default;
    template <class U>
    wiping_allocator(const wiping_allocator<U> &) noexcept
    {}

    T *allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept
    {
        qel::secure_clear(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <class U>
    friend bool operator==(const wiping_allocator &, const wiping_allocator<U> &) noexcept
    {
        return true;
    }
};

// Text of the rc file. Its short-string buffer lies inside the object, not
// in a wiped block: hold such text only inside wiped blocks (a map node, a
// vector), or reserve it past that buffer first.
using wiped_string = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;
using wiped_bytes = std::vector<char, wiping_allocator<char>>;
template <class K, class V>
using wiped_map = std::map<K, V, std::less<>, wiping_allocator<std::pair<const K, V>>>;

} // namespace ziruduz
