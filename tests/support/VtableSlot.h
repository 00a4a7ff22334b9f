// Reads where a virtual member function sits in its class's table of virtual functions, so tests
// can pin the slot order of binary interfaces. Itanium C++ ABI only (Linux x86-64): a pointer to a
// virtual member function holds (byte offset of its entry in the table + 1), and a virtual
// destructor takes two entries (complete and deleting).
//
//   EXPECT_EQ(VtableSlot(&IPluginRegistry::RegisterDecoderCreator), 1);
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Quorlen::Test {

// The Itanium table index of the virtual member function `function` (destructor = entries 0 and 1
// when it is the first virtual); -1 for a non-virtual member function.
template <class F>
std::ptrdiff_t VtableIndex(F function) {
    static_assert(std::is_member_function_pointer_v<F>, "VtableIndex needs &Class::Function");
    struct Representation {
        std::ptrdiff_t ptr;  // odd: 1 + table offset in bytes; even: function address
        std::ptrdiff_t adj;  // this-adjustment in bytes
    };
    static_assert(sizeof(F) == sizeof(Representation), "not the Itanium member pointer layout");
    Representation representation;
    std::memcpy(&representation, &function, sizeof(representation));
    if ((representation.ptr & 1) == 0) {
        return -1;
    }
    return (representation.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The slot as interface tables count it on the platform the plug-in targets, where the destructor
// takes one entry: the Itanium index minus one. Only meaningful for classes whose first virtual
// function is the destructor; -1 for a non-virtual member function.
template <class F>
std::ptrdiff_t VtableSlot(F function) {
    const std::ptrdiff_t index = VtableIndex(function);
    return index < 0 ? -1 : index - 1;
}

}  // namespace Quorlen::Test
