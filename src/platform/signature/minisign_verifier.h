#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace tremolynx::platform {

// Why a key or a signature was refused; the message says what was wrong.
class MinisignError : public Exception {
 public:
  using Exception::Exception;
};

// Checks files against signatures made by the minisign tool, for one trusted Ed25519 public key.
// Both of minisign's signature algorithms are taken: "ED" signs the BLAKE2b-512 hash of the file
// (minisign's default; the file is hashed as it is read, so its size does not matter) and the
// legacy "Ed" signs the file's bytes themselves. A signature is only good when its trusted
// comment's own signature is good too, so nobody can change that comment either.
//
// Every text here comes from outside (a setting, an environment variable, a server): anything
// malformed raises MinisignError and nothing else happens.
//
// Threads: any; a verifier is read-only once made.
class MinisignVerifier {
 public:
  // The public key in minisign's text form: the line "untrusted comment: ..." followed by the
  // base64 key line, as in a minisign.pub file; the key line alone is taken too (what minisign's
  // -P option takes). Raises MinisignError when it is malformed.
  explicit MinisignVerifier(std::string_view public_key_text);

  // Checks `signature_text`, the content of a ".minisig" file, against `message`. Returns the
  // trusted comment; raises MinisignError saying why the signature is refused.
  std::string Verify(std::span<const uint8_t> message, std::string_view signature_text) const;
  // The same for the file at `path` (only a regular file is read).
  std::string VerifyFile(const std::string& path, std::string_view signature_text) const;
  // The same for the open file `descriptor`, read from its current offset to its end: the very
  // file checked can then be used, with no chance that another takes its name meanwhile.
  std::string VerifyDescriptor(int descriptor, std::string_view signature_text) const;

  // The key's ID as minisign prints it (16 upper-case hexadecimal digits).
  std::string KeyId() const;

  // The most a legacy signature's file may hold: that algorithm needs the whole file in memory.
  static constexpr uint64_t kMaxLegacyFileBytes = 1ull << 30;

 private:
  struct Signature;
  Signature Parse(std::string_view signature_text) const;
  // Verifies what the signature covers, `signed_bytes` (the file or its hash), and the trusted
  // comment.
  std::string Check(const Signature& signature, std::span<const uint8_t> signed_bytes) const;
  // Reads `descriptor` to its end and checks it; `name` says which file in messages.
  std::string CheckRead(const Signature& signature, int descriptor, const std::string& name) const;

  std::array<uint8_t, 8> key_id_{};
  std::array<uint8_t, 32> key_{};
};

}  // namespace tremolynx::platform
