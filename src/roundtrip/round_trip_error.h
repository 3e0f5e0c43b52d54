#pragma once

#include <stdexcept>

namespace wendlow::roundtrip {

// A refusal or failure of the round trip that the user can act on. Its text is a whole message
// that either front end shows as it is: it says what happened and whether anything changed.
class RoundTripError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace wendlow::roundtrip
