#pragma once

#include <stdexcept>
#include <string>

namespace tremolynx {

// Base of every exception the system raises on purpose. Each part that raises has its own subclass;
// the host logs `what()` (the message text only) and nothing else.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message);
};

}  // namespace tremolynx
