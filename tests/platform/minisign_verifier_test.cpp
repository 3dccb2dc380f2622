/*
 * Checks a signature verifier against the minisign command-line tool: what the tool signs must be
 * accepted, and altered, foreign or malformed input must be refused with a fitting message. The
 * suite makes one temporary folder with two key pairs and three sample files, which all tests
 * share. A test signs a file, takes the signature text apart by lines, changes decoded bytes or
 * whole lines, puts it together again and hands it to the verifier. The helpers turn a refusal
 * into text, so that a test can tell which check refused.
 */
#include "platform/signature/minisign_verifier.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tremolynx::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  // Binary mode keeps line ends and random bytes as they are. A file that cannot be opened gives
  // an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating zero, which must not end up in a signature line: 74
  // bytes give 101, of which 100 are text.
  text.resize(text.size() - 1);
  return text;
}

std::vector<uint8_t> Unbase64(const std::string& text) {
  // Decoding turns four characters into at most three bytes, so the text's length is always room
  // enough; the real length is set afterwards.
  std::vector<uint8_t> bytes(text.size());
  size_t length = 0;
  sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// Line `index` of a text, and the text with that line replaced.
std::string Line(const std::string& text, size_t index) {
  // The text must have at least `index` newlines: a failed find plus 1 wraps round to 0 and starts
  // again at the first line. The last line may lack its newline, since substr stops at the end of
  // the text.
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string WithLine(const std::string& text, size_t index, const std::string& line) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  // The rest starts at the old line's newline, so that newline is kept. The replaced line must
  // therefore have one; without it substr throws.
  return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

// Signatures are made by the real minisign tool, with two key pairs of its own making.
class MinisignVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/minisign-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    for (const char* key : {"ours", "theirs"}) {
      // -W makes keys without a password, so that neither this command nor later signing stops to
      // ask for one.
      ASSERT_EQ(Run("minisign -G -W -p " + Path(std::string(key) + ".pub") + " -s " +
                    Path(std::string(key) + ".key")),
                0)
          << "the minisign tool is needed (scripts/setup installs it)";
    }
    WriteText(folder / "empty", "");
    WriteText(folder / "small", "#!/bin/sh\necho new\n");
    // Larger than the verifier's read chunk, so the streamed hash spans several reads.
    std::string large(200 * 1024 + 7, '\0');
    // The fixed seed gives the same bytes in each run.
    std::mt19937 random(7);
    for (char& c : large) c = static_cast<char>(random());
    WriteText(folder / "large", large);
  }

  static void TearDownTestSuite() { fs::remove_all(folder); }

  static int Run(const std::string& command) {
    // Only standard output is dropped; the tool's errors stay visible. The result is 0 only when
    // the command succeeded.
    return std::system((command + " >/dev/null").c_str());
  }
  static std::string Path(const std::string& name) { return (folder / name).string(); }
  static std::string PublicKey(const std::string& key = "ours") {
    return ReadText(Path(key + ".pub"));
  }

  // The .minisig text minisign makes for `file`.
  static std::string Sign(const std::string& file, bool legacy, const std::string& key = "ours",
                          const std::string& trusted = "release 10") {
    // The name depends on the file alone, so signing the same file again replaces the signature on
    // disk. Callers hold the returned text, which lets one test compare several signatures of
    // "small".
    const std::string signature = Path(file + ".minisig");
    // `trusted` stands in single quotes in a shell command, so it must not contain one itself.
    EXPECT_EQ(Run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + Path(key + ".key") +
                  " -m " + Path(file) + " -x " + signature + " -t '" + trusted + "'"),
              0);
    return ReadText(signature);
  }

  // The verifier's refusal of `signature` for `file`, or "" when it accepts it.
  static std::string Refusal(const std::string& file, const std::string& signature,
                             const std::string& key = PublicKey()) {
    // The verifier is built inside the try, so a refused key is reported like a refused signature.
    // An exception of another type escapes and fails the test.
    try {
      MinisignVerifier(key).VerifyFile(Path(file), signature);
      return "";
    } catch (const MinisignError& error) {
      return error.what();
    }
  }

  static inline fs::path folder;
};

TEST_F(MinisignVerifierTest, AcceptsWhatMinisignSignedWithBothAlgorithms) {
  const MinisignVerifier verifier(PublicKey());
  for (const bool legacy : {false, true}) {
    for (const char* file : {"empty", "small", "large"}) {
      const std::string signature = Sign(file, legacy);
      // The result is the trusted comment without its "trusted comment: " prefix. File and memory
      // must agree for both algorithms, down to the empty file.
      EXPECT_EQ(verifier.VerifyFile(Path(file), signature), "release 10") << file << legacy;
      const std::string content = ReadText(Path(file));
      const std::vector<uint8_t> bytes(content.begin(), content.end());
      EXPECT_EQ(verifier.Verify(bytes, signature), "release 10") << file << legacy;
    }
  }
}

TEST_F(MinisignVerifierTest, TakesTheKeyLineAloneAndWindowsLineEnds) {
  const std::string key = PublicKey();
  const std::string signature = Sign("small", false);
  std::string crlf;
  for (const char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Refusal("small", signature, Line(key, 1)), "");
  EXPECT_EQ(Refusal("small", signature, Line(key, 1) + "\n"), "");
  EXPECT_EQ(Refusal("small", crlf), "");
  // The ID is eight bytes, written as 16 hexadecimal digits.
  EXPECT_EQ(MinisignVerifier(key).KeyId().size(), 16u);
  // minisign writes the key id in the comment without leading zeros, so compare numbers.
  const std::string comment = Line(key, 0);
  const std::string written_id = comment.substr(comment.find_last_of(' ') + 1);
  EXPECT_EQ(std::stoull(MinisignVerifier(key).KeyId(), nullptr, 16),
            std::stoull(written_id, nullptr, 16));
}

TEST_F(MinisignVerifierTest, RefusesChangedFilesAndForeignOrAlteredSignatures) {
  const std::string prehashed = Sign("small", false);
  const std::string legacy = Sign("small", true);
  const std::string other = Sign("large", false);
  const std::string theirs = Sign("small", false, "theirs");
  // Their signature presented under our key's ID: only the signature itself can tell.
  std::vector<uint8_t> relabelled = Unbase64(Line(theirs, 1));
  const std::vector<uint8_t> our_key = Unbase64(Line(PublicKey(), 1));
  // Bytes 0 and 1 name the algorithm and 2 to 9 hold the key ID, in the key line and the signature
  // line alike.
  std::copy(our_key.begin() + 2, our_key.begin() + 10, relabelled.begin() + 2);
  // A prehashed signature presented as a legacy one.
  std::vector<uint8_t> downgraded = Unbase64(Line(prehashed, 1));
  // "ED" becomes "Ed", so the signature of a hash is now checked against the file's own bytes.
  downgraded[1] = 'd';
  WriteText(folder / "changed", "#!/bin/sh\necho evil\n");
  WriteText(folder / "longer", ReadText(Path("small")) + "\n");

  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    // A part of the expected message, enough to tell which check refused.
    const char* refusal;
  };
  // The same foreign signature comes twice: under its own ID it fails as another key, under ours
  // only at the signature check. In the case with another signature's trusted comment, both
  // comments read "release 10"; the second signature must still fail, because it also covers the
  // file signature it was made with.
  const Case cases[] = {
      {"changed file, prehashed", "changed", prehashed, "does not match the file"},
      {"changed file, legacy", "changed", legacy, "does not match the file"},
      {"longer file", "longer", prehashed, "does not match the file"},
      {"another file's signature", "small", other, "does not match the file"},
      {"changed trusted comment", "small", WithLine(prehashed, 2, "trusted comment: release 99"),
       "trusted comment's signature is not valid"},
      {"trusted comment of another signature", "small",
       WithLine(WithLine(prehashed, 2, Line(other, 2)), 3, Line(other, 3)),
       "trusted comment's signature is not valid"},
      {"another key", "small", theirs, "another key"},
      {"another key under our ID", "small", WithLine(theirs, 1, Base64(relabelled)),
       "does not match the file"},
      {"prehashed read as legacy", "small", WithLine(prehashed, 1, Base64(downgraded)),
       "does not match the file"},
  };
  // An accepted signature gives an empty refusal, in which no expected text is found, so wrong
  // acceptance fails here too.
  for (const Case& c : cases)
    EXPECT_NE(Refusal(c.file, c.signature).find(c.refusal), std::string::npos)
        << c.name << ": " << Refusal(c.file, c.signature);
}

TEST_F(MinisignVerifierTest, RefusesMalformedSignatures) {
  const std::string good = Sign("small", false);
  std::vector<uint8_t> main = Unbase64(Line(good, 1));
  main[0] = 'X';
  const std::string unknown_algorithm = Base64(main);
  main.pop_back();
  const std::string short_signature = Base64(main);
  // One byte was removed above, so adding two gives 75 bytes, one more than a signature line
  // holds.
  main.resize(main.size() + 2, 0);
  const std::string long_signature = Base64(main);

  // Most cases spoil one line and keep the others as the tool wrote them. Cutting four characters
  // removes exactly three bytes, so that line is still valid base64 and only too short.
  const std::string cases[] = {
      "",
      "\n\n\n\n",
      Line(good, 0) + "\n" + Line(good, 1) + "\n",
      good + "one line too many\n",
      WithLine(good, 0, "comment: signature"),
      WithLine(good, 1, "!!!!"),
      WithLine(good, 1, Line(good, 1) + "="),
      WithLine(good, 1, Line(good, 1).substr(4)),
      WithLine(good, 1, unknown_algorithm),
      WithLine(good, 1, short_signature),
      WithLine(good, 1, long_signature),
      WithLine(good, 2, "release 10"),
      WithLine(good, 2, "trusted comment: " + std::string(20000, 'x')),
      WithLine(good, 3, ""),
      WithLine(good, 3, Line(good, 3).substr(0, 40)),
      std::string(good).insert(10, 1, '\0'),
  };
  for (const std::string& signature : cases) {
    const std::string refusal = Refusal("small", signature);
    // An empty refusal has neither prefix, so acceptance fails the test as well.
    EXPECT_TRUE(refusal.starts_with("Malformed signature") ||
                refusal.starts_with("Unsupported signature algorithm"))
        << signature << " -> " << refusal;
  }
}

TEST_F(MinisignVerifierTest, RefusesMalformedPublicKeys) {
  const std::string key = PublicKey();
  std::vector<uint8_t> bytes = Unbase64(Line(key, 1));
  // A key line starts with "Ed" even when its signatures are prehashed; "ED" belongs to signatures
  // only.
  bytes[1] = 'D';
  const std::string wrong_algorithm = Base64(bytes);
  bytes.pop_back();
  const std::string short_key = Base64(bytes);
  // The key line is accepted alone, but a line before it must be a comment as minisign writes it;
  // "comment: key" is not enough.
  const std::string cases[] = {
      "",
      Line(key, 0),
      key + "another line\n",
      "comment: key\n" + Line(key, 1),
      "not base64 at all",
      Line(key, 1).substr(0, 20),
      Line(key, 0) + "\n" + wrong_algorithm,
      Line(key, 0) + "\n" + short_key,
  };
  for (const std::string& text : cases) {
    try {
      // The constructor itself must refuse, before any file or signature is given.
      MinisignVerifier verifier(text);
      ADD_FAILURE() << "taken: " << text;
    } catch (const MinisignError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("Malformed public key")) << error.what();
    }
  }
}

TEST_F(MinisignVerifierTest, RefusesFilesItCannotRead) {
  const std::string signature = Sign("small", false);
  EXPECT_NE(Refusal("missing", signature).find("Cannot read"), std::string::npos);
  // On Linux a directory can be opened for reading, so a successful open does not prove there is a
  // file to hash.
  fs::create_directory(folder / "folder");
  EXPECT_NE(Refusal("folder", signature).find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace tremolynx::platform
