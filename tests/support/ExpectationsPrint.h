#pragma once

// A check's expectations in a failure, as the file would hold them.

#include "targets/CheckExpectations.h"

#include <ostream>

inline void PrintTo(const CheckExpectations& expectations, std::ostream* out) {
    *out << ExpectationsFile::Write({{"target", expectations}});
}
