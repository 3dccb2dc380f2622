/*
 * Hands the message to std::runtime_error, which keeps its own copy for what().
 */
#include "platform/exception.h"

namespace tremolynx {

Exception::Exception(const std::string& message) : std::runtime_error(message) {
}

}  // namespace tremolynx
