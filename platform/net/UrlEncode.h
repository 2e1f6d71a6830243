#pragma once
// Percent-encoding for values joined into an address.

#include <string>
#include <string_view>

namespace qf {

// Encodes `text` as one path segment: everything but the unreserved characters (letters, digits,
// "-", ".", "_", "~") becomes %XX, so a value can never add a "/", a query or a fragment.
// "." and ".." are encoded too, so a segment can never climb the path.
std::string EncodePathSegment(std::string_view text);

}  // namespace qf
