// Any bytes, as what a server or a setting could hand the signature check: the text before the
// first NUL is read as a public key, the rest as a ".minisig" text checked against a fixed file,
// both with that key (when it is one) and with a fixed good key, so that the signature reader is
// reached whatever the key text is. Every refusal must be a MinisignError, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/signature/minisign_verifier.h"

namespace {

// A key made by the minisign tool for this fuzzer; its secret was thrown away.
constexpr std::string_view kKey = "RWSLTI9KGyOqMBygOoo0fqp6YBqcvBow0ljAejBt0i2i6Z4OX3KutU4p";
constexpr uint8_t kFile[] = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};

void Check(std::string_view key, std::string_view signature) {
  try {
    tremolynx::platform::MinisignVerifier(key).Verify(kFile, signature);
  } catch (const tremolynx::platform::MinisignError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view key = input.substr(0, split);
  const std::string_view signature =
      split == std::string_view::npos ? input : input.substr(split + 1);
  Check(key, signature);
  Check(kKey, signature);
  return 0;
}
