// Release records: manifest picking, version order and Ed25519 signatures (RFC 8032 vectors).

#include <gtest/gtest.h>

#include "base/base64.h"
#include "program_heads.h"
#include "release/manifest.h"
#include "release/program_format.h"
#include "release/signature.h"
#include "release/version.h"

namespace zuvo::release {
namespace {

// Same decoder as in the key tests: pairs of hex digits, with an odd last digit dropped.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Every field is hex, and the message may be empty, as in the first vector.
struct Vector {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and SHA(abc).
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "659"
     "4a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "030"
     "3dca179c138ac17ad9bef1177331a704"},
};

// For each vector, the public key derived from the seed must match. signRaw takes the 64-byte
// seed-plus-public-key form and must reproduce the exact signature, since Ed25519 signing is
// deterministic. Verification must fail after one flipped bit in byte 10 or one extra message
// byte.
TEST(Ed25519, Rfc8032VectorsSignDeriveAndVerify) {
  for (const auto& vector : kVectors) {
    std::string seed = fromHex(vector.seed), publicKey = fromHex(vector.publicKey);
    std::string message = fromHex(vector.message), signature = fromHex(vector.signature);
    auto derived = publicKeyOf(seed);
    ASSERT_TRUE(derived) << vector.seed;
    EXPECT_EQ(*derived, publicKey) << vector.seed;
    auto made = signRaw(seed + publicKey, message);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, signature) << vector.seed;
    EXPECT_TRUE(verifyRaw(publicKey, message, signature));
    std::string flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(verifyRaw(publicKey, message, flipped));
    EXPECT_FALSE(verifyRaw(publicKey, message + "x", signature));
  }
}

// The fixture uses the second vector. Verify takes the base64 public key, while signing takes the
// raw 64-byte seed plus public key. sign() dereferences the result without checking it.
class ReleaseSignature : public ::testing::Test {
 protected:
  const std::string seed = fromHex(kVectors[1].seed);
  const std::string publicKey = base64Encode(fromHex(kVectors[1].publicKey));
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string sign(std::string_view platform, std::string_view version, std::string_view hash) {
    return *signRelease(seed + fromHex(kVectors[1].publicKey), platform, version, hash);
  }
};

// The signed text is the fixed prefix, platform, version and hash joined by '|', with the hash
// lowered: ABCdef becomes abcdef.
TEST_F(ReleaseSignature, MessageIsPrefixPlatformVersionAndLowerCaseHash) {
  EXPECT_EQ(signedMessage("win", "1.4.0", "ABCdef"), "zuvo-update|win|1.4.0|abcdef");
}

// Because the hash is lowered before signing, an upper-case hash verifies against, and signs to,
// the same signature as the lower-case one.
TEST_F(ReleaseSignature, CapitalHexVerifiesLikeLowerCase) {
  std::string upper;
  for (char c : sha)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  std::string sig = sign("win", "1.4.0", sha);
  EXPECT_TRUE(Verify(publicKey, "win", "1.4.0", upper, sig));
  EXPECT_EQ(sign("win", "1.4.0", upper), sig);
}

// Changing the platform, the version or one hex digit of the hash each makes the same signature
// fail with the signature message.
TEST_F(ReleaseSignature, EachChangedPartFails) {
  std::string sig = sign("win", "1.4.0", sha);
  ASSERT_TRUE(Verify(publicKey, "win", "1.4.0", sha, sig));
  std::string otherSha = sha;
  otherSha[0] = '0';
  struct Case {
    const char* platform;
    const char* version;
    std::string hash;
  } cases[] = {{"mac", "1.4.0", sha}, {"win", "1.4.1", sha}, {"win", "1.4.0", otherSha}};
  for (const auto& c : cases) {
    auto result = Verify(publicKey, c.platform, c.version, c.hash, sig);
    ASSERT_FALSE(result) << c.platform << " " << c.version;
    EXPECT_EQ(result.error().message, "ลายเซ็นของไฟล์อัปเดตไม่ถูกต้อง");
  }
}

TEST_F(ReleaseSignature, OnlyPaddedStandardBase64IsRead) {
  // Find a version whose signature holds "+" or "/", so the URL-safe spelling differs.
  std::string version, sig;
  // Tries versions 1.0, 1.1 and so on until a signature holds '+' or '/'. Signing is
  // deterministic, so the same version is found on every run.
  for (int i = 0; sig.find_first_of("+/") == std::string::npos; i++) {
    version = "1." + std::to_string(i);
    sig = sign("win", version, sha);
  }
  ASSERT_TRUE(Verify(publicKey, "win", version, sha, sig));
  std::string urlSafe = sig;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // A 64-byte signature is 88 base64 characters ending in "==", so cutting at the first '=' gives
  // the unpadded form.
  std::string unpadded = sig.substr(0, sig.find('='));
  // Found by fuzzing: the decoder let bytes outside the alphabet through.
  std::string outsideAlphabet = sig;
  // Replaces the first '+' or '/' with byte 0xFF, which lies outside any base64 alphabet.
  outsideAlphabet[sig.find_first_of("+/")] = '\xff';
  for (const std::string& bad :
       {urlSafe, unpadded, std::string(), std::string("AAAA"), outsideAlphabet}) {
    // Each of these, including empty text and "AAAA" (three bytes, not 64), is refused with the
    // same message as a wrong signature.
    auto result = Verify(publicKey, "win", version, sha, bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message, "ลายเซ็นของไฟล์อัปเดตไม่ถูกต้อง");
  }
}

// A public key that is empty, not base64, 31 bytes long, or the 44-character key cut to 43 gives
// "release key missing" rather than the bad-signature message.
TEST_F(ReleaseSignature, KeyThatIsNotThirtyTwoBytesIsMissing) {
  std::string sig = sign("win", "1.4.0", sha);
  for (std::string key : {std::string(), std::string("not base64"),
                          base64Encode(std::string(31, 'k')), publicKey.substr(0, 43)}) {
    auto result = Verify(key, "win", "1.4.0", sha, sig);
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().message, "release key missing");
  }
}

// base64Decode reads only the standard alphabet with correct '=' padding: no whitespace or
// newline, no '=' inside, at most two at the end. base64UrlDecode reads '-' and '_' unpadded
// ('-_8' is two bytes) and refuses '+', '/', '=' and bytes above 0x7F.
TEST(Base64, OnlyTheAlphabetDecodes) {
  EXPECT_EQ(base64Decode("aGk="), "hi");
  EXPECT_EQ(base64UrlDecode("-_8"), "\xfb\xff");
  for (const char* bad : {"\xff\xff\xff\xff", "aG\xffk", "aGk\xff", "a Gk=", "aGk=\n", "aG=k",
                          "a===", "aGk-", "aGk_"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
  for (const char* bad : {"\xff\xff\xff\xff", "-_+", "-_/", "aGk=", "aG\x80"}) {
    EXPECT_FALSE(base64UrlDecode(bad)) << bad;
  }
}

// When the platform file has its own version, Pick uses it and also takes the file's notes, empty
// here, rather than the manifest's N. With the file version empty, version and notes both come
// from the manifest, and the file's own notes are ignored.
TEST(ReleaseManifest, PickAndFor) {
  Manifest manifest;
  manifest.version = "2.0";
  manifest.notes = "N";
  File win{"2.1", "", "/u/win.zip", 10, "ab", "sig"};
  manifest.win = win;
  auto picked = manifest.Pick("win");
  EXPECT_EQ(picked.version, "2.1");
  EXPECT_EQ(picked.notes, "");
  ASSERT_TRUE(picked.file);
  EXPECT_EQ(picked.file->url, "/u/win.zip");

  manifest.win->version = "";
  manifest.win->notes = "own notes";
  picked = manifest.Pick("win");
  EXPECT_EQ(picked.version, "2.0");
  EXPECT_EQ(picked.notes, "N");

  // For matches the platform name exactly, so WIN and the empty name find nothing, and Pick then
  // gives no version and no file.
  for (const char* name : {"mac", "linux", "WIN", ""}) {
    EXPECT_EQ(manifest.For(name), nullptr) << name;
    picked = manifest.Pick(name);
    EXPECT_EQ(picked.version, "") << name;
    EXPECT_FALSE(picked.file) << name;
  }
  // For returns a pointer into the manifest's own optional, not to a copy.
  EXPECT_EQ(manifest.For("win"), &*manifest.win);
}

TEST(ReleaseManifest, ReadsAndWritesJson) {
  // Unknown keys such as extra, and text after the closing brace, are ignored.
  auto manifest = parseManifest(
      R"({"version":"2.0","extra":1,"win":{"url":"/a.zip","size":5,"sha256":"AB","sig":"s=="}} trailing)");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "2.0");
  EXPECT_FALSE(manifest->mac);
  ASSERT_TRUE(manifest->win);
  EXPECT_EQ(manifest->win->size, 5);
  EXPECT_EQ(manifest->win->sha256, "AB");
  // Writing keeps only the fields that are set, with keys in sorted order, so mac and notes don't
  // appear.
  nlohmann::json written = *manifest;
  EXPECT_EQ(written.dump(),
            R"({"version":"2.0","win":{"sha256":"AB","sig":"s==","size":5,"url":"/a.zip"}})");

  // Refused: empty or non-JSON text, a top-level array, a size given as text, as a fraction or too
  // large for a number, a numeric version and an unclosed object.
  for (const char* bad :
       {"", "not json", "[1]", R"({"version":"2.0","win":{"size":"5"}})", R"({"win":{"size":1.5}})",
        R"({"version":3})", R"({"version":"1.0")", R"({"win":{"size":1e999}})"}) {
    EXPECT_FALSE(parseManifest(bad)) << bad;
  }
}

// A manifest that doesn't read gives a short failure that names where, never the server's text.
TEST(ReleaseManifest, FailuresDoNotRepeatTheText) {
  // Three inputs of over 60,000 bytes: an unclosed string, an unknown literal and a size of the
  // wrong type. Each message must stay under 120 bytes and hold none of the repeated letters.
  std::string longText = "{\"version\":\"" + std::string(60'000, 'x');  // never closed
  std::string longLiteral = "{\"version\":" + std::string(60'000, 't') + "}";
  std::string badFile = "{\"win\":{\"size\":\"" + std::string(60'000, 'y') + "\"}}";
  for (const std::string& text : {longText, longLiteral, badFile}) {
    auto manifest = parseManifest(text);
    ASSERT_FALSE(manifest);
    EXPECT_LT(manifest.error().message.size(), 120u) << manifest.error().message.substr(0, 200);
    EXPECT_EQ(manifest.error().message.find("xxxx"), std::string::npos);
    EXPECT_EQ(manifest.error().message.find("tttt"), std::string::npos);
    EXPECT_EQ(manifest.error().message.find("yyyy"), std::string::npos);
  }
  // A syntax failure reports only a byte offset, 10 for this ten-byte text.
  EXPECT_EQ(parseManifest("{\"a\": nul}").error().message, "JSON syntax error at byte 10");
}

TEST(ReleaseVersion, NewerTable) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2.1", "1.2", true},
      {"1.2.3-beta", "1.2.3", false},
      {"1.2.3", "1.2.3-beta", true},
      {"2.0", "dev", true},
      {"dev", "2.0", false},
      {"01.2", "1.2", false},
      {"1.2", "01.2", false},
      {" 4 .0", "3.9", true},
      {"1.-1", "1.0", false},
      {"1.0", "1.-1", true},
      {"", "0", false},
      {"+2", "1", true},
      {"1.99999999999999999999", "1.0", false},
      {"1.9223372036854775807", "1.9223372036854775806", true},
      {"1..1", "1.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// part trims surrounding spaces and reads an optional sign followed only by digits, down to
// INT64_MIN. Anything else, such as a lone sign or an inner space, reads as 0, as does an index
// past the end.
TEST(ReleaseVersion, PartReadsSignedDecimalsOnly) {
  std::vector<std::string> parts = {" 4 ", "-1", "+7", "3-beta", "", "x1", "-9223372036854775808",
                                    "+",   "1 2"};
  std::vector<int64_t> expected = {4, -1, 7, 0, 0, 0, INT64_MIN, 0, 0};
  for (size_t i = 0; i < parts.size(); i++) EXPECT_EQ(part(parts, i), expected[i]) << parts[i];
  EXPECT_EQ(part(parts, parts.size()), 0);
}

// isProgramFor looks only at the given first bytes. For win, a 64-bit x86 PE executable image and
// both x86-64 Linux ELF builds pass. For mac, Mac executables for x86-64 or ARM and the universal
// form pass. linux accepts none of these.
TEST(ProgramFormat, OnlyAProgramOfThePlatformIsARelease) {
  using namespace zuvo::testing;
  // Two heads with the same first four bytes, told apart by the next four, are labelled below as a
  // universal Mac program and a Java class.
  std::string universal = fromHex("cafebabe00000002") + std::string(24, '\0');
  std::string javaClass = fromHex("cafebabe00000034") + std::string(24, '\0');
  std::string farHeaders = windowsProgramHead();
  // Moves the PE header offset to 0x1000, past the 0x200 bytes the head holds, so the headers lie
  // outside the given bytes.
  putLittleEndian(farHeaders, 0x3C, 0x1000, 4);  // headers past what was read
  struct Case {
    const char* what;
    std::string head;
    bool win, mac;
  } cases[] = {
      {"a Windows program", windowsProgramHead(), true, false},
      {"the Linux build (position-independent)", linuxProgramHead(), true, false},
      {"a Linux executable", linuxProgramHead(2), true, false},
      {"a Mac program", macProgramHead(), false, true},
      {"a Mac program for ARM", macProgramHead(0x0100000C), false, true},
      {"a universal Mac program", universal, false, true},
      {"20 bytes with a tag", "ZUVOVER:1.3.0:END...", false, false},
      {"nothing", "", false, false},
      {"MZ alone", "MZ", false, false},
      {"a Windows DLL", windowsProgramHead(0x8664, 0x2022), false, false},
      {"a 32-bit Windows program", windowsProgramHead(0x14C, 0x0102, 0x10B), false, false},
      {"a Windows program for ARM", windowsProgramHead(0xAA64), false, false},
      {"a Windows object file, not an image", windowsProgramHead(0x8664, 0x0020), false, false},
      {"headers beyond the head", farHeaders, false, false},
      {"a Linux program for ARM", linuxProgramHead(3, 183), false, false},
      {"a 32-bit Linux program", linuxProgramHead(2, 62, 1), false, false},
      {"a Linux object file", linuxProgramHead(1), false, false},
      {"a Mac library", macProgramHead(0x01000007, 6), false, false},
      {"a Java class", javaClass, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isProgramFor("win", c.head), c.win) << c.what;
    EXPECT_EQ(isProgramFor("mac", c.head), c.mac) << c.what;
    EXPECT_FALSE(isProgramFor("linux", c.head)) << c.what;
  }
}

}  // namespace
}  // namespace zuvo::release
