// Rows of the parameterised tables print as their names, so that a failing case
// says which row broke instead of dumping its bytes. A test file brings the
// printer into the namespace of its row types with
//     using test_cases::PrintTo;
// where GoogleTest's argument-dependent lookup finds it.
#pragma once
#include <ostream>

namespace test_cases {

template <typename T>
    requires requires(const T &c) { *c.name; }
void PrintTo(const T &c, std::ostream *os) {
    *os << c.name;
}

} // namespace test_cases
