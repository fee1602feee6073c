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
#include <span>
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

// An RSA-2048 key pair, public exponent 65537 unless another one is asked for.
class SIM_API RsaSigner {
 public:
  explicit RsaSigner(unsigned exponent = 65537);
  Bytes TextKey() const;
  Bytes SignDigest(std::span<const uint8_t> digest) const;
  Bytes Sign(std::span<const uint8_t> data) const { return SignDigest(Sha256(data)); }
  Bytes CodesignArea(std::span<const uint8_t> data) const;

 private:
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
// The spec's image signed: the code-sign area over its firmware data is the bytes after its
// regions (the image's region without a kind, before any record table).
SIM_API HubImage SignedImage(ImageSpec spec, const RsaSigner& signer);
SIM_API HubImage SignedImage(ImageSpec spec, const EcdsaSigner& signer);

// The examiners' checks: a text key (well-formed, as parsed from its hex digits) and an RSA
// signature over a 32-byte digest; a raw P-256 key (a point on the curve) and a raw signature.
SIM_API bool VerifyTextKeySignature(std::span<const uint8_t> textKey, std::span<const uint8_t> signature,
                                    std::span<const uint8_t> digest);
SIM_API bool VerifyRawKeySignature(std::span<const uint8_t> rawKey, std::span<const uint8_t> signature,
                                   std::span<const uint8_t> digest);

}  // namespace sim::hub
