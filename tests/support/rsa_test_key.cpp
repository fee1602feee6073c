/*
 * Wraps one OpenSSL RSA key pair and turns it into the byte layouts that tests compare or feed to
 * other code. A key is generated or parsed from PEM text and then sits behind an owning pointer,
 * from which the readers fetch modulus and exponent through one padded big-number helper. The
 * plain-text and blob forms are built by appending to a byte vector, and the code-sign area joins
 * the plain text with a signature by the same key. Detected failures throw std::runtime_error.
 */
#include "rsa_test_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace testsupport {

struct RsaTestKey::Pair {
  // EVP_PKEY_free accepts null, so a Pair whose key was never set, as after a failed generation,
  // needs no special case.
  ~Pair() { EVP_PKEY_free(key); }
  EVP_PKEY* key = nullptr;
};

namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("RsaTestKey: ") + what); }

// Width 0 asks for the shortest form; any other width pads with leading zeros to exactly that
// size. 65537 gives 01 00 01 for both 0 and 3.
Bytes Number(EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &n) != 1) Fail("reading the key");
  if (width == 0) width = static_cast<size_t>(BN_num_bytes(n));
  Bytes out(width);
  const int written = BN_bn2binpad(n, out.data(), static_cast<int>(width));
  // Freed before the result is checked, so the throw below does not leak the number.
  BN_free(n);
  if (written < 0) Fail("number too wide");
  return out;
}

void AppendHex(Bytes& text, const Bytes& bytes) {
  // Two digits plus the terminator that snprintf writes; only the digits are appended, so 0x0A
  // becomes "0A".
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text.insert(text.end(), digits, digits + 2);
  }
}

void AppendText(Bytes& text, const char* part) {
  text.insert(text.end(), part, part + std::char_traits<char>::length(part));
}

// Least significant byte first: 0x31415352 is stored as 52 53 41 31, which reads "RSA1".
void AppendU32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

RsaTestKey::RsaTestKey(int bits) : pair_(std::make_unique<Pair>()), bits_(bits) {
  pair_->key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!pair_->key) Fail("key generation");
}

RsaTestKey::RsaTestKey(std::nullptr_t) : pair_(std::make_unique<Pair>()), bits_(0) {}

RsaTestKey RsaTestKey::FromPem(const std::string& pem) {
  RsaTestKey made(nullptr);
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  made.pair_->key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  // If this throws, `made` still owns whatever key was parsed and frees it.
  if (!made.pair_->key || EVP_PKEY_get_base_id(made.pair_->key) != EVP_PKEY_RSA) Fail("not an RSA private key");
  made.bits_ = EVP_PKEY_get_bits(made.pair_->key);
  return made;
}

std::string RsaTestKey::PrivatePem() const {
  BIO* out = BIO_new(BIO_s_mem());
  if (!out || PEM_write_bio_PrivateKey(out, pair_->key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(out);
    Fail("writing the PEM text");
  }
  char* text = nullptr;
  const long size = BIO_get_mem_data(out, &text);
  // The text lies inside the BIO's own buffer, so it must be copied before the BIO is freed.
  std::string pem(text, static_cast<size_t>(size));
  BIO_free(out);
  return pem;
}

// Defaulted here and not in the header, because unique_ptr can delete a Pair only where Pair is a
// complete type.
RsaTestKey::~RsaTestKey() = default;
RsaTestKey::RsaTestKey(RsaTestKey&&) noexcept = default;
RsaTestKey& RsaTestKey::operator=(RsaTestKey&&) noexcept = default;

Bytes RsaTestKey::Modulus() const { return Number(pair_->key, OSSL_PKEY_PARAM_RSA_N, static_cast<size_t>(bits_ / 8)); }
Bytes RsaTestKey::Exponent() const { return Number(pair_->key, OSSL_PKEY_PARAM_RSA_E, 0); }

Bytes RsaTestKey::PlainText() const {
  if (bits_ != 2048) Fail("the plain-text form holds 2048-bit keys only");
  Bytes text;
  AppendText(text, "N = ");
  AppendHex(text, Modulus());
  AppendText(text, "\r\nE = ");
  AppendHex(text, Number(pair_->key, OSSL_PKEY_PARAM_RSA_E, 3));
  AppendText(text, "\r\n");
  // 4 + 512 + 2 for the N line and 4 + 6 + 2 for the E line make 530.
  if (text.size() != 530) Fail("plain-text size");
  return text;
}

Bytes RsaTestKey::PublicBlob() const {
  const Bytes exponent = Exponent();
  const Bytes modulus = Modulus();
  Bytes blob;
  AppendU32(blob, 0x31415352);  // "RSA1"
  AppendU32(blob, static_cast<uint32_t>(bits_));
  AppendU32(blob, static_cast<uint32_t>(exponent.size()));
  AppendU32(blob, static_cast<uint32_t>(modulus.size()));
  AppendU32(blob, 0);
  AppendU32(blob, 0);
  blob.insert(blob.end(), exponent.begin(), exponent.end());
  blob.insert(blob.end(), modulus.begin(), modulus.end());
  return blob;
}

Bytes RsaTestKey::Sign(std::span<const uint8_t> data) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  Bytes signature;
  // The first EvP_DigestSign call has no output buffer and only reports the largest signature
  // size; the second signs and sets the real length, to which the vector is then cut.
  bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, pair_->key) == 1 &&
            EVP_DigestSign(context, nullptr, &length, data.data(), data.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(context, signature.data(), &length, data.data(), data.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(context);
  if (!ok) Fail("signing");
  return signature;
}

Bytes RsaTestKey::CodesignArea(std::span<const uint8_t> firmware) const {
  Bytes area = PlainText();
  const Bytes signature = Sign(firmware);
  area.insert(area.end(), signature.begin(), signature.end());
  return area;
}

Bytes Sha256(std::span<const uint8_t> data) {
  Bytes digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    Fail("SHA-256");
  return digest;
}

}  // namespace testsupport
