// Signing keys and signatures of code-sign hub firmware, made with OpenSSL at run time (never
// fixed bytes), in the forms the hub keeps and examines them:
// - RSA-2048: the 530-byte text key ("N = " 512 hex digits of the modulus, "\r\n", "E = " 6 hex
//   digits of the exponent, "\r\n") and a 256-byte PKCS #1 v1.5 signature over the SHA-256
//   digest of the firmware data; the 786-byte code-sign area is key then signature.
// - ECDSA P-256: the 64-byte raw key X‖Y and a 64-byte raw signature r‖s over the SHA-256
//   digest; the 160-byte code-sign area is a 32-byte head, key, signature.
//
//   sim::hub::RsaSigner vendor;                      // a fresh key pair
//   Bytes area = vendor.CodesignArea(firmware);      // the kind-9 region of a signed image
//   flash.Load(signAddress, vendor.TextKey());       // the key the hub holds
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/hub_image.h"
#include "sim/machine.h"

namespace sim::hub {

constexpr size_t kTextKeySize = 530, kRsaSignatureSize = 256, kRsaAreaSize = kTextKeySize + kRsaSignatureSize;
constexpr size_t kRawKeySize = 64, kRawSignatureSize = 64, kEcdsaHeadSize = 32,
                 kEcdsaAreaSize = kEcdsaHeadSize + kRawKeySize + kRawSignatureSize;
constexpr size_t kDigestSize = 32;

SIM_API Bytes Sha256(std::span<const uint8_t> data);

struct SignerKey;

// An RSA key pair, 2048 bits with public exponent 65537 unless asked otherwise (the hub's forms
// hold 2048-bit keys only; other sizes serve the CNG blob and signature checks).
class SIM_API RsaSigner {
 public:
  explicit RsaSigner(unsigned exponent = 65537, unsigned bits = 2048);
  // A private key in PEM text (as `openssl genrsa` writes it), and back; throws on other text.
  static RsaSigner FromPem(const std::string& pem);
  std::string PrivatePem() const;
  unsigned bits() const;

  Bytes TextKey() const;
  // The public key as CNG imports it (RSAPUBLICBLOB): "RSA1", the bit length, the exponent's
  // and the modulus' lengths, two zero prime lengths (u32 each, little-endian), then the
  // exponent (no leading zero bytes) and the modulus, both big-endian.
  Bytes PublicBlob() const;
  // The public key as DER SubjectPublicKeyInfo, which carries its own length.
  Bytes PublicDer() const;
  Bytes SignDigest(std::span<const uint8_t> digest) const;
  Bytes Sign(std::span<const uint8_t> data) const { return SignDigest(Sha256(data)); }
  Bytes CodesignArea(std::span<const uint8_t> data) const;

 private:
  explicit RsaSigner(std::shared_ptr<SignerKey> key) : key_(std::move(key)) {}
  std::shared_ptr<SignerKey> key_;
};

// A P-256 key pair.
class SIM_API EcdsaSigner {
 public:
  EcdsaSigner();
  Bytes RawKey() const;
  Bytes SignDigest(std::span<const uint8_t> digest) const;
  Bytes Sign(std::span<const uint8_t> data) const { return SignDigest(Sha256(data)); }
  // `head` fills the 32 bytes the hub does not read (zeros by default).
  Bytes CodesignArea(std::span<const uint8_t> data, uint8_t head = 0) const;

 private:
  std::shared_ptr<SignerKey> key_;
};

// The firmware data a signature covers: the loaded image from its first region with a kind,
// as long as all such regions together.
SIM_API Bytes FirmwareData(const HubImage& image);
// The recipe's image signed: the code-sign area over its firmware data is the bytes after its
// regions (the image's region without a kind, before any record table).
SIM_API HubImage SignedImage(ImageSpec recipe, const RsaSigner& signer);
SIM_API HubImage SignedImage(ImageSpec recipe, const EcdsaSigner& signer);

// A key pair of the kind a code-sign hub examines: P-256 for the hub's own engine, else
// RSA-2048; its key in the form the hub holds, and images signed with it (marked code-signed).
struct HubSigner {
  explicit HubSigner(bool engine) {
    if (engine)
      ecdsa.emplace();
    else
      rsa.emplace();
  }
  Bytes Key() const { return rsa ? rsa->TextKey() : ecdsa->RawKey(); }
  HubImage Sign(ImageSpec recipe) const {
    recipe.hub.codeSigned = true;
    return rsa ? SignedImage(recipe, *rsa) : SignedImage(recipe, *ecdsa);
  }
  std::optional<RsaSigner> rsa;
  std::optional<EcdsaSigner> ecdsa;
};

// The examiners' checks: a text key (well-formed, as parsed from its hex digits) and an RSA
// signature over a 32-byte digest; a raw P-256 key (a point on the curve) and a raw signature.
SIM_API bool VerifyTextKeySignature(std::span<const uint8_t> textKey, std::span<const uint8_t> signature,
                                    std::span<const uint8_t> digest);
SIM_API bool VerifyRawKeySignature(std::span<const uint8_t> rawKey, std::span<const uint8_t> signature,
                                   std::span<const uint8_t> digest);

}  // namespace sim::hub
