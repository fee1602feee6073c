// RSA keys made with OpenSSL when a test runs, and what tests need of them: the hub's 530-byte
// plain-text key, the CNG public-key blob, PKCS #1 v1.5 SHA-256 signatures and the 786-byte
// code-sign area of a hub image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

class RsaTestKey {
 public:
  // A fresh key pair (exponent 65537).
  explicit RsaTestKey(int bits = 2048);
  // A private key in PEM text (as `openssl genrsa` writes it), and back.
  static RsaTestKey FromPem(const std::string& pem);
  std::string PrivatePem() const;
  ~RsaTestKey();
  RsaTestKey(RsaTestKey&&) noexcept;
  RsaTestKey& operator=(RsaTestKey&&) noexcept;

  int bits() const { return bits_; }
  // Big-endian, bits / 8 bytes.
  Bytes Modulus() const;
  // Big-endian, without leading zero bytes (3 bytes for 65537).
  Bytes Exponent() const;

  // "N = " + 512 upper-case hex digits + "\r\n" + "E = " + 6 hex digits + "\r\n" (2048 bits only).
  Bytes PlainText() const;
  // The RSAPUBLICBLOB: the 24-byte header ("RSA1", bits, exponent and modulus lengths, two 0
  // prime lengths), then the exponent and the modulus.
  Bytes PublicBlob() const;

  // PKCS #1 v1.5 signature (bits / 8 bytes) over the SHA-256 digest of data.
  Bytes Sign(std::span<const uint8_t> data) const;
  // The code-sign area of a hub image over its firmware data: PlainText() then Sign(firmware).
  Bytes CodesignArea(std::span<const uint8_t> firmware) const;

 private:
  RsaTestKey(std::nullptr_t);
  struct Pair;
  std::unique_ptr<Pair> pair_;
  int bits_;
};

// SHA-256 by OpenSSL, for comparing with what the system computes.
Bytes Sha256(std::span<const uint8_t> data);

}  // namespace testsupport
