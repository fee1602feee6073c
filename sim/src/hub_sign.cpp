// Keys and signatures of code-sign firmware over OpenSSL, and the examiners' checks.
#include "sim/hub_sign.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim::hub {

struct SignerKey {
  EVP_PKEY* pkey = nullptr;
  ~SignerKey() { EVP_PKEY_free(pkey); }
};

namespace {

constexpr size_t kModulusSize = 256, kExponentSize = 3;
constexpr size_t kModulusAt = 4, kExponentLabelAt = 518, kExponentAt = 522;
constexpr char kGroup[] = "prime256v1";

template <typename T, void (*Free)(T*)>
struct Owned {
  T* p;
  explicit Owned(T* ptr) : p(ptr) {}
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Bn = Owned<BIGNUM, BN_free>;
using ParamBld = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using EcSig = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using Bio = Owned<BIO, BIO_free_all>;

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("hub signing: ") + what); }

std::shared_ptr<SignerKey> Generate(EVP_PKEY_CTX* ctx) {
  auto key = std::make_shared<SignerKey>();
  if (EVP_PKEY_keygen(ctx, &key->pkey) <= 0) Fail("key generation");
  return key;
}

Bytes BigEndian(const BIGNUM* n, size_t width) {
  Bytes out(width);
  if (BN_bn2binpad(n, out.data(), static_cast<int>(width)) < 0) Fail("number too large");
  return out;
}

void PutHex(Bytes& into, size_t at, const Bytes& value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < value.size(); ++i) {
    into[at + 2 * i] = static_cast<uint8_t>(kDigits[value[i] >> 4]);
    into[at + 2 * i + 1] = static_cast<uint8_t>(kDigits[value[i] & 15]);
  }
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits per byte; false on any other character.
bool ParseHex(std::span<const uint8_t> text, Bytes& out) {
  out.assign(text.size() / 2, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// A public key from its parameters; null when OpenSSL does not take them.
EVP_PKEY* FromData(const char* type, OSSL_PARAM* params) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!ctx.p || EVP_PKEY_fromdata_init(ctx.p) <= 0 || EVP_PKEY_fromdata(ctx.p, &pkey, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    return nullptr;
  return pkey;
}

// Verification of a signature over a digest that is given, not computed here.
bool VerifyDigest(EVP_PKEY* pkey, std::span<const uint8_t> signature, std::span<const uint8_t> digest, bool rsa) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx.p || EVP_PKEY_verify_init(ctx.p) <= 0) return false;
  if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) <= 0) return false;
  if (EVP_PKEY_CTX_set_signature_md(ctx.p, EVP_sha256()) <= 0) return false;
  return EVP_PKEY_verify(ctx.p, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

Bytes SignWith(EVP_PKEY* pkey, std::span<const uint8_t> digest, bool rsa) {
  if (digest.size() != kDigestSize) Fail("a digest is 32 bytes");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx.p || EVP_PKEY_sign_init(ctx.p) <= 0) Fail("sign init");
  if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) <= 0) Fail("padding");
  if (EVP_PKEY_CTX_set_signature_md(ctx.p, EVP_sha256()) <= 0) Fail("digest kind");
  size_t size = 0;
  if (EVP_PKEY_sign(ctx.p, nullptr, &size, digest.data(), digest.size()) <= 0) Fail("sign size");
  Bytes out(size);
  if (EVP_PKEY_sign(ctx.p, out.data(), &size, digest.data(), digest.size()) <= 0) Fail("sign");
  out.resize(size);
  return out;
}

}  // namespace

Bytes Sha256(std::span<const uint8_t> data) {
  Bytes digest(kDigestSize);
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) Fail("SHA-256");
  return digest;
}

RsaSigner::RsaSigner(unsigned exponent, unsigned bits) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Bn e(BN_new());
  if (!ctx.p || !e.p || EVP_PKEY_keygen_init(ctx.p) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.p, static_cast<int>(bits)) <= 0 || !BN_set_word(e.p, exponent) ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.p, e.p) <= 0)
    Fail("RSA key setup");
  key_ = Generate(ctx.p);
}

RsaSigner RsaSigner::FromPem(const std::string& pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  auto key = std::make_shared<SignerKey>();
  key->pkey = in.p ? PEM_read_bio_PrivateKey(in.p, nullptr, nullptr, nullptr) : nullptr;
  if (!key->pkey || EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_RSA) Fail("not an RSA private key");
  return RsaSigner(std::move(key));
}

std::string RsaSigner::PrivatePem() const {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out.p || PEM_write_bio_PrivateKey(out.p, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Fail("writing the PEM text");
  char* text = nullptr;
  const long size = BIO_get_mem_data(out.p, &text);
  return std::string(text, static_cast<size_t>(size));
}

unsigned RsaSigner::bits() const { return static_cast<unsigned>(EVP_PKEY_get_bits(key_->pkey)); }

namespace {

// The modulus and the public exponent of an RSA key.
struct RsaNumbers {
  explicit RsaNumbers(EVP_PKEY* pkey) {
    BIGNUM *n = nullptr, *e = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) ||
        !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e)) {
      BN_free(n);
      Fail("RSA parameters");
    }
    modulus.p = n;
    exponent.p = e;
  }
  Bn modulus{nullptr}, exponent{nullptr};
};

void PutU32(Bytes& into, uint32_t value) {
  for (int i = 0; i < 4; ++i) into.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes RsaSigner::TextKey() const {
  if (bits() != 8 * kModulusSize) Fail("the text key holds 2048-bit keys only");
  RsaNumbers numbers(key_->pkey);
  std::string text =
      "N = " + std::string(2 * kModulusSize, '0') + "\r\nE = " + std::string(2 * kExponentSize, '0') + "\r\n";
  Bytes key(text.begin(), text.end());
  PutHex(key, kModulusAt, BigEndian(numbers.modulus.p, kModulusSize));
  PutHex(key, kExponentAt, BigEndian(numbers.exponent.p, kExponentSize));
  return key;
}

Bytes RsaSigner::PublicBlob() const {
  RsaNumbers numbers(key_->pkey);
  const Bytes modulus = BigEndian(numbers.modulus.p, (bits() + 7) / 8);
  const Bytes exponent = BigEndian(numbers.exponent.p, static_cast<size_t>(BN_num_bytes(numbers.exponent.p)));
  Bytes blob;
  PutU32(blob, 0x31415352);  // "RSA1"
  PutU32(blob, bits());
  PutU32(blob, static_cast<uint32_t>(exponent.size()));
  PutU32(blob, static_cast<uint32_t>(modulus.size()));
  PutU32(blob, 0);
  PutU32(blob, 0);
  blob.insert(blob.end(), exponent.begin(), exponent.end());
  blob.insert(blob.end(), modulus.begin(), modulus.end());
  return blob;
}

Bytes RsaSigner::PublicDer() const {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key_->pkey, &der);
  if (size <= 0) Fail("public key encoding");
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

Bytes RsaSigner::SignDigest(std::span<const uint8_t> digest) const { return SignWith(key_->pkey, digest, true); }

Bytes RsaSigner::CodesignArea(std::span<const uint8_t> data) const {
  Bytes area = TextKey();
  Bytes signature = Sign(data);
  area.insert(area.end(), signature.begin(), signature.end());
  return area;
}

EcdsaSigner::EcdsaSigner() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx.p || EVP_PKEY_keygen_init(ctx.p) <= 0 || EVP_PKEY_CTX_set_group_name(ctx.p, kGroup) <= 0)
    Fail("EC key setup");
  key_ = Generate(ctx.p);
}

Bytes EcdsaSigner::RawKey() const {
  uint8_t point[1 + kRawKeySize];
  size_t size = 0;
  if (!EVP_PKEY_get_octet_string_param(key_->pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) ||
      size != sizeof point || point[0] != 0x04)
    Fail("EC public point");
  return Bytes(point + 1, point + sizeof point);
}

Bytes EcdsaSigner::SignDigest(std::span<const uint8_t> digest) const {
  Bytes der = SignWith(key_->pkey, digest, false);
  const uint8_t* p = der.data();
  EcSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig.p) Fail("ECDSA signature");
  Bytes raw = BigEndian(ECDSA_SIG_get0_r(sig.p), kRawSignatureSize / 2);
  Bytes s = BigEndian(ECDSA_SIG_get0_s(sig.p), kRawSignatureSize / 2);
  raw.insert(raw.end(), s.begin(), s.end());
  return raw;
}

Bytes EcdsaSigner::CodesignArea(std::span<const uint8_t> data, uint8_t head) const {
  Bytes area(kEcdsaHeadSize, head);
  Bytes key = RawKey(), signature = Sign(data);
  area.insert(area.end(), key.begin(), key.end());
  area.insert(area.end(), signature.begin(), signature.end());
  return area;
}

Bytes FirmwareData(const HubImage& image) {
  uint64_t start = UINT64_MAX, size = 0;
  for (const PlacedRegion& r : image.regions) {
    if (r.kind == kKindNone) continue;
    start = std::min(start, r.offset);
    size += r.size;
  }
  if (start == UINT64_MAX || start + size > image.loaded.size()) return {};
  return Bytes(image.loaded.begin() + static_cast<ptrdiff_t>(start),
               image.loaded.begin() + static_cast<ptrdiff_t>(start + size));
}

namespace {

template <typename Signer>
HubImage Signed(ImageSpec recipe, const Signer& signer, size_t areaSize) {
  // The area's place first (its size fixes every offset), then its bytes.
  recipe.tail.assign(areaSize, 0);
  Bytes area = signer.CodesignArea(FirmwareData(BuildHubImage(recipe)));
  recipe.tail = area;
  return BuildHubImage(recipe);
}

}  // namespace

HubImage SignedImage(ImageSpec recipe, const RsaSigner& signer) {
  return Signed(std::move(recipe), signer, kRsaAreaSize);
}

HubImage SignedImage(ImageSpec recipe, const EcdsaSigner& signer) {
  return Signed(std::move(recipe), signer, kEcdsaAreaSize);
}

bool VerifyTextKeySignature(std::span<const uint8_t> textKey, std::span<const uint8_t> signature,
                            std::span<const uint8_t> digest) {
  if (textKey.size() != kTextKeySize || signature.size() != kRsaSignatureSize || digest.size() != kDigestSize ||
      std::memcmp(textKey.data(), "N = ", 4) != 0 || std::memcmp(textKey.data() + kExponentLabelAt, "E = ", 4) != 0)
    return false;
  Bytes modulus, exponent;
  if (!ParseHex(textKey.subspan(kModulusAt, 2 * kModulusSize), modulus) ||
      !ParseHex(textKey.subspan(kExponentAt, 2 * kExponentSize), exponent))
    return false;
  Bn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!n.p || !e.p || !bld.p || !OSSL_PARAM_BLD_push_BN(bld.p, OSSL_PKEY_PARAM_RSA_N, n.p) ||
      !OSSL_PARAM_BLD_push_BN(bld.p, OSSL_PKEY_PARAM_RSA_E, e.p))
    return false;
  Params params(OSSL_PARAM_BLD_to_param(bld.p));
  if (!params.p) return false;
  Pkey pkey(FromData("RSA", params.p));
  return pkey.p && VerifyDigest(pkey.p, signature, digest, true);
}

bool VerifyRawKeySignature(std::span<const uint8_t> rawKey, std::span<const uint8_t> signature,
                           std::span<const uint8_t> digest) {
  if (rawKey.size() != kRawKeySize || signature.size() != kRawSignatureSize || digest.size() != kDigestSize)
    return false;
  uint8_t point[1 + kRawKeySize] = {0x04};
  std::memcpy(point + 1, rawKey.data(), kRawKeySize);
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld.p || !OSSL_PARAM_BLD_push_utf8_string(bld.p, OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.p, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point))
    return false;
  Params params(OSSL_PARAM_BLD_to_param(bld.p));
  if (!params.p) return false;
  Pkey pkey(FromData("EC", params.p));  // a point off the curve is refused here
  if (!pkey.p) return false;
  Bn r(BN_bin2bn(signature.data(), kRawSignatureSize / 2, nullptr));
  Bn s(BN_bin2bn(signature.data() + kRawSignatureSize / 2, kRawSignatureSize / 2, nullptr));
  EcSig sig(ECDSA_SIG_new());
  if (!r.p || !s.p || !sig.p || !ECDSA_SIG_set0(sig.p, r.p, s.p)) return false;
  r.p = s.p = nullptr;  // the signature owns them now
  uint8_t* der = nullptr;
  int size = i2d_ECDSA_SIG(sig.p, &der);
  if (size <= 0) return false;
  bool ok = VerifyDigest(pkey.p, std::span<const uint8_t>(der, static_cast<size_t>(size)), digest, false);
  OPENSSL_free(der);
  return ok;
}

}  // namespace sim::hub
