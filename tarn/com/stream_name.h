#pragma once
// The short name under which the engine shows a network stream: the last two words of the
// name the network gives it ("Stage Box 1 - Main Out" becomes "Main Out").

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::com {

// The longest stream name the engine keeps (its name field holds a terminating zero more).
inline constexpr std::size_t kMaxStreamNameLength = 63;

// The shortened name, never longer than kMaxStreamNameLength: a longer name is cut first (the
// expression backtracks heavily on long input), and a name the expression does not match, or
// cannot finish matching, is kept as it is.
std::string ShortenStreamName(std::string_view name);

}  // namespace tarn::com
