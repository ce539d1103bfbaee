// The table's one error of its own, thrown when no element index is left;
// a header of its own so that a catch site needs no table.
#pragma once
#include <stdexcept>

namespace dense {

class overflow_error : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

}  // namespace dense
