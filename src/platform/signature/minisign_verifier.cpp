/*
 * Decodes a minisign public key once, then checks signatures against it. Each check first parses
 * the signature text, which refuses a malformed text or another key's ID before any file is read.
 * It then obtains the bytes that were signed, either the content itself or its BLAKE2b-512 hash,
 * and hands them to Check for both Ed25519 verifications. Every refusal leaves as a MinisignError,
 * so a returned trusted comment means that both signatures matched.
 */
#include "platform/signature/minisign_verifier.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/regular_file_open.h"

namespace tremolynx::platform {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign's own bounds on a trusted comment; a longer one is not from the tool.
constexpr size_t kMaxTrustedCommentBytes = 8192;
// The bound is applied to all four lines alike, so it leaves room for the longest comment together
// with its prefix.
constexpr size_t kMaxLineBytes = kMaxTrustedCommentBytes + kTrustedPrefix.size();

constexpr size_t kIdBytes = 8;
constexpr size_t kKeyBytes = crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBytes = crypto_sign_BYTES;
constexpr size_t kHashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
static_assert(kKeyBytes == 32 && kSignatureBytes == 64 && kHashBytes == 64);

// The text's lines without their line ends ("\n" or "\r\n"); a last empty line is dropped, so a
// file that ends with a line break has as many lines as one that does not.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a further line break `end` is npos, and substr then takes all the remaining text.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Exactly `size` bytes from standard base64, or nothing.
std::optional<std::vector<uint8_t>> Base64(std::string_view text, size_t size) {
  std::vector<uint8_t> bytes(size + 1);  // room for one more, so a longer text is caught
  size_t length = 0;
  const char* end = nullptr;
  // Decoding stops at the first character that is not base64, so `end` is compared with the text's
  // end to refuse anything trailing. The length test catches a text that is too short.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size)
    return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::string HexId(const uint8_t* id) {
  // minisign prints the ID as a little-endian 64-bit number.
  std::string hex;
  char digits[3];
  // Counts from the last byte down to the first: an ID stored as 01 02 ... 08 is printed as
  // 0807060504030201.
  for (size_t i = kIdBytes; i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    hex += digits;
  }
  return hex;
}

[[noreturn]] void Refuse(const std::string& reason) {
  throw MinisignError(reason);
}

void InitSodium() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) Refuse("The signature library cannot start");
}

// Closes a descriptor at the end of its scope.
struct Descriptor {
  int handle;
  ~Descriptor() { ::close(handle); }
};

}  // namespace

// The fields of a signature text after decoding. trusted_comment is a view into that text and not
// a copy, so the text must outlive this object; the Verify methods use it only within their own
// call.
struct MinisignVerifier::Signature {
  bool prehashed = false;
  std::array<uint8_t, kIdBytes> key_id{};
  std::array<uint8_t, kSignatureBytes> bytes{};
  std::string_view trusted_comment;
  std::array<uint8_t, kSignatureBytes> global_bytes{};
};

MinisignVerifier::MinisignVerifier(std::string_view public_key_text) {
  InitSodium();
  const std::vector<std::string_view> lines = Lines(public_key_text);
  std::string_view key_line;
  if (lines.size() == 2 && StartsWith(lines[0], kUntrustedPrefix))
    key_line = lines[1];
  else if (lines.size() == 1)
    key_line = lines[0];
  else
    Refuse("Malformed public key: expected an untrusted comment line and a key line");
  // Two algorithm letters, eight ID bytes and 32 key bytes make 42 bytes, which is 56 base64
  // characters.
  const auto bytes = Base64(key_line, 2 + kIdBytes + kKeyBytes);
  if (!bytes) Refuse("Malformed public key: the key line is not a minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') Refuse("Malformed public key: not an Ed25519 key");
  std::memcpy(key_id_.data(), bytes->data() + 2, kIdBytes);
  std::memcpy(key_.data(), bytes->data() + 2 + kIdBytes, kKeyBytes);
}

std::string MinisignVerifier::KeyId() const {
  return HexId(key_id_.data());
}

MinisignVerifier::Signature MinisignVerifier::Parse(std::string_view signature_text) const {
  const std::vector<std::string_view> lines = Lines(signature_text);
  // Lines has dropped a final line break, but a further blank line still counts and makes the text
  // malformed.
  if (lines.size() != 4) Refuse("Malformed signature: expected four lines");
  for (const std::string_view line : lines)
    if (line.size() > kMaxLineBytes) Refuse("Malformed signature: a line is too long");
  if (!StartsWith(lines[0], kUntrustedPrefix))
    Refuse("Malformed signature: the first line is not an untrusted comment");
  if (!StartsWith(lines[2], kTrustedPrefix))
    Refuse("Malformed signature: the third line is not a trusted comment");

  // Two algorithm letters, eight ID bytes and 64 signature bytes make 74 bytes, so the base64 text
  // has 100 characters with its padding.
  const auto main = Base64(lines[1], 2 + kIdBytes + kSignatureBytes);
  if (!main) Refuse("Malformed signature: the signature line is not a minisign signature");
  const auto global = Base64(lines[3], kSignatureBytes);
  if (!global) Refuse("Malformed signature: the trusted comment's signature is malformed");

  Signature signature;
  // The letters differ only in the case of the second: "ED" means the signature covers the hash,
  // "Ed" the content. Check is the same for both; only the bytes given to it differ.
  if ((*main)[0] == 'E' && (*main)[1] == 'D')
    signature.prehashed = true;
  else if (!((*main)[0] == 'E' && (*main)[1] == 'd'))
    Refuse("Unsupported signature algorithm");
  std::memcpy(signature.key_id.data(), main->data() + 2, kIdBytes);
  std::memcpy(signature.bytes.data(), main->data() + 2 + kIdBytes, kSignatureBytes);
  signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::memcpy(signature.global_bytes.data(), global->data(), kSignatureBytes);
  // The ID is compared before any content is read, so a signature by another key gives this
  // message, with both IDs, and not the general one about a mismatch.
  if (signature.key_id != key_id_)
    Refuse("The signature was made with another key (key ID " + HexId(signature.key_id.data()) +
           ", trusted key ID " + KeyId() + ")");
  return signature;
}

std::string MinisignVerifier::Check(const Signature& signature,
                                    std::span<const uint8_t> signed_bytes) const {
  if (crypto_sign_verify_detached(signature.bytes.data(), signed_bytes.data(), signed_bytes.size(),
                                  key_.data()) != 0)
    Refuse("The signature does not match the file");
  // The trusted comment is signed together with the file's signature, so neither can be swapped.
  std::vector<uint8_t> global(signature.bytes.begin(), signature.bytes.end());
  // What is signed here is the 64 signature bytes followed directly by the comment's text, without
  // its prefix or line end. Adding either would make every valid signature fail.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_bytes.data(), global.data(), global.size(),
                                  key_.data()) != 0)
    Refuse("The trusted comment's signature is not valid");
  // The copy lets the result outlive the signature text that the view points into.
  return std::string(signature.trusted_comment);
}

std::string MinisignVerifier::Verify(std::span<const uint8_t> message,
                                     std::string_view signature_text) const {
  const Signature signature = Parse(signature_text);
  if (!signature.prehashed) return Check(signature, message);
  std::array<uint8_t, kHashBytes> hash{};
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  return Check(signature, hash);
}

std::string MinisignVerifier::VerifyFile(const std::string& path,
                                         std::string_view signature_text) const {
  const Signature signature = Parse(signature_text);
  const RegularFileOpen opened = OpenRegularFile(path.c_str(), O_RDONLY, 0);
  if (opened.handle < 0)
    Refuse("Cannot read " + path + ": " +
           (opened.not_regular ? std::string("not a regular file") : std::strerror(opened.error)));
  // Closes the file on each way out, including when CheckRead throws.
  const Descriptor file{opened.handle};
  return CheckRead(signature, file.handle, path);
}

std::string MinisignVerifier::VerifyDescriptor(int descriptor,
                                               std::string_view signature_text) const {
  // The temporary signature lives until CheckRead returns. The descriptor remains the caller's: it
  // is not closed, and after a full read its offset is at the end of the file.
  return CheckRead(Parse(signature_text), descriptor, "the file");
}

// Reads in chunks of 64 KiB and either feeds them to the running hash or gathers them, depending
// on the algorithm. An empty file is valid input: the hash, or the empty content, is checked as
// usual.
std::string MinisignVerifier::CheckRead(const Signature& signature, int descriptor,
                                        const std::string& name) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  std::vector<uint8_t> whole;  // legacy only
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
    // A read interrupted by a signal has taken nothing, so it is simply repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Refuse("Cannot read " + name + ": " + std::strerror(errno));
    if (count == 0) break;
    if (signature.prehashed) {
      crypto_generichash_update(&state, chunk.data(), static_cast<size_t>(count));
    } else {
      // Tested before the chunk is added, so `whole` never holds more than the limit; a file of
      // exactly 1 GiB is still accepted.
      if (whole.size() + static_cast<size_t>(count) > kMaxLegacyFileBytes)
        Refuse("The file is too large for a legacy signature");
      whole.insert(whole.end(), chunk.begin(), chunk.begin() + count);
    }
  }
  if (!signature.prehashed) return Check(signature, whole);
  // The final hash has the length given to init. BLAKE2b takes the output length into its
  // computation, so the two must agree, and with Verify's too.
  std::array<uint8_t, kHashBytes> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return Check(signature, hash);
}

}  // namespace tremolynx::platform
