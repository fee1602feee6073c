// Cryptography Next Generation over OpenSSL's libcrypto: SHA-256 hashing and RSA PKCS #1 v1.5
// verification of SHA-256 digests, with the handle checks and NTSTATUS results of Windows.
#include <bcrypt.h>
#include <ntstatus.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "sim/host_resources.h"
#include "sim/machine.h"

namespace {

constexpr ULONG kSha256Length = 32;
// BCryptImportKeyPair tolerates this flag and does nothing different for it; its other flag bits
// are refused.
constexpr ULONG kNoKeyValidation = 0x00000008;  // BCRYPT_NO_KEY_VALIDATION

enum class Algorithm { kSha256, kRsa };

// The virtual destructor lets the registry own the different kinds through one pointer type. It
// also makes the dynamic_cast in Find and Remove possible, which is how a live handle of the wrong
// kind is told apart.
struct CngObject {
  virtual ~CngObject() = default;
};

struct AlgorithmObject : CngObject {
  explicit AlgorithmObject(Algorithm a) : algorithm(a) {}
  Algorithm algorithm;
};

// Owns the OpenSSL digest context. The allocation can fail and leave `context` null, so
// BCryptCreateHash tests it before use; EVP_MD_CTX_free accepts null.
struct HashObject : CngObject {
  HashObject() : context(EVP_MD_CTX_new()) {}
  ~HashObject() override { EVP_MD_CTX_free(context); }
  EVP_MD_CTX* context;
  // Set by a successful BCryptFinishHash. From then on OpenHash refuses the object, though its
  // handle stays registered until BCryptDestroyHash.
  bool finished = false;
};

// Owns the OpenSSL key. `key` is null until the import fills it, and EVP_PKEY_free accepts null,
// so an import that fails can simply drop the object.
struct KeyObject : CngObject {
  ~KeyObject() override { EVP_PKEY_free(key); }
  EVP_PKEY* key = nullptr;
  // In bytes, from the imported blob: 256 for a 2048-bit key. BCryptVerifySignature demands a
  // signature of exactly this length.
  ULONG modulusLength = 0;
};

// Handles are the objects' addresses; only live ones are accepted, so a stale or foreign
// handle is STATUS_INVALID_HANDLE instead of a crash.
class Registry {
 public:
  BCRYPT_HANDLE Insert(std::unique_ptr<CngObject> object) {
    // Read before the move below, which leaves `object` null.
    BCRYPT_HANDLE handle = object.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      objects_.emplace(handle, std::move(object));
    }
    // Counted after the block has released mutex_, so the registry lock is not held while calling
    // into the simulated machine.
    Resources().CngCreated();
    return handle;
  }

  // Gives null both for an unknown handle and for a live one of another kind; T = CngObject
  // accepts any kind. The registry keeps ownership and the lock is gone on return, so the pointer
  // is good until the handle is removed.
  template <class T>
  T* Find(BCRYPT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : dynamic_cast<T*>(it->second.get());
  }

  // The kind must match: a hash handle given to BCryptCloseAlgorithmProvider returns false here
  // and its object stays registered.
  template <class T>
  bool Remove(BCRYPT_HANDLE handle) {
    // Declared outside the locked block so that the object's destructor, which may free OpenSSL
    // state, runs after mutex_ is released.
    std::unique_ptr<CngObject> gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = objects_.find(handle);
      if (it == objects_.end() || !dynamic_cast<T*>(it->second.get())) return false;
      gone = std::move(it->second);
      objects_.erase(it);
    }
    Resources().CngReleased();
    return true;
  }

 private:
  static sim::HostResources& Resources() { return sim::Machine::Get().Part<sim::HostResources>(); }

  std::mutex mutex_;
  std::map<BCRYPT_HANDLE, std::unique_ptr<CngObject>> objects_;
};

Registry& Objects() {
  static Registry* registry = new Registry;  // handles may be closed by static destructors
  return *registry;
}

// A null name matches nothing, and the comparison is case-sensitive over the whole string.
bool Same(LPCWSTR name, std::u16string_view expected) { return name && std::u16string_view(name) == expected; }

// A failure a test injected into this call.
bool Injected(const char* call, NTSTATUS& status) {
  int32_t injected = 0;
  // Without an injected failure `status` keeps its value and the caller goes on to its own checks.
  // The entry points pass __func__, so a failure is addressed by the exported function's name.
  if (!sim::Machine::Get().Part<sim::HostResources>().TakeCngFailure(call, injected)) return false;
  status = injected;
  return true;
}

// A hash that still takes data: once finished it is spent.
HashObject* OpenHash(BCRYPT_HASH_HANDLE handle) {
  // A finished hash gives null just as an unknown handle does, so both end as
  // STATUS_INVALID_HANDLE in BCryptHashData and BCryptFinishHash.
  auto* hash = Objects().Find<HashObject>(handle);
  return hash && !hash->finished ? hash : nullptr;
}

// Empties OpenSSL's per-thread error queue, so that this failure is not mistaken for a later one
// on the same thread.
NTSTATUS OpenSslFailed() {
  ERR_clear_error();
  return STATUS_UNSUCCESSFUL;
}

// The digest length of a hash provider or hash object; 0 for anything else.
ULONG DigestLengthOf(BCRYPT_HANDLE handle) {
  // An RSA provider is a valid handle without a digest length; its 0 becomes STATUS_NOT_SUPPORTED
  // in BCryptGetProperty.
  if (auto* algorithm = Objects().Find<AlgorithmObject>(handle))
    return algorithm->algorithm == Algorithm::kSha256 ? kSha256Length : 0;
  if (Objects().Find<HashObject>(handle)) return kSha256Length;
  return 0;
}

// Builds an RSA public key from two big-endian numbers; the caller owns the result, which is null
// when a step before the final build fails. The casts to int rely on BCryptImportKeyPair having
// bounded the lengths: at most 8 bytes of exponent and 2048 of modulus.
EVP_PKEY* PublicKeyFrom(const BYTE* exponent, ULONG exponentLength, const BYTE* modulus, ULONG modulusLength) {
  BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(exponentLength), nullptr);
  BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(modulusLength), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // The chain stops at the first step that fails. `params` is assigned inside the condition
  // because it can be made only after both numbers were pushed.
  if (e && n && build && context && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) && (params = OSSL_PARAM_BLD_to_param(build)) &&
      EVP_PKEY_fromdata_init(context) == 1)
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
  // Success and failure both come through here, and these functions accept null. `n` and `e` must
  // live until OSSL_PARAM_BLD_to_param has run, because the builder refers to them rather than
  // copying them when they are pushed.
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  ERR_clear_error();
  return key;
}

}  // namespace

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId, LPCWSTR pszImplementation,
                                            ULONG dwFlags) {
  // An injected failure is returned before the arguments are looked at and before an output is
  // written; the other entry points below begin the same way.
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  if (!phAlgorithm || !pszAlgId || dwFlags != 0) return STATUS_INVALID_PARAMETER;
  // A null implementation name means the default; a given one must be the primitive provider.
  if (pszImplementation && !Same(pszImplementation, MS_PRIMITIVE_PROVIDER)) return STATUS_NOT_FOUND;
  Algorithm algorithm;
  if (Same(pszAlgId, BCRYPT_SHA256_ALGORITHM))
    algorithm = Algorithm::kSha256;
  else if (Same(pszAlgId, BCRYPT_RSA_ALGORITHM))
    algorithm = Algorithm::kRsa;
  else
    return STATUS_NOT_FOUND;
  *phAlgorithm = Objects().Insert(std::make_unique<AlgorithmObject>(algorithm));
  return STATUS_SUCCESS;
}

// Hashes and keys made through the provider keep working after it is closed, since their objects
// hold no reference to it.
NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  if (dwFlags != 0) return STATUS_INVALID_PARAMETER;
  return Objects().Remove<AlgorithmObject>(hAlgorithm) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS WINAPI BCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                                  ULONG* pcbResult, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  // Accepts a handle of any kind. A key handle therefore passes this check, and is turned away
  // below because it has no digest length.
  if (!Objects().Find<CngObject>(hObject)) return STATUS_INVALID_HANDLE;
  if (!pszProperty || !pcbResult || dwFlags != 0) return STATUS_INVALID_PARAMETER;
  if (!Same(pszProperty, BCRYPT_HASH_LENGTH)) return STATUS_NOT_SUPPORTED;
  const ULONG length = DigestLengthOf(hObject);
  if (length == 0) return STATUS_NOT_SUPPORTED;
  // The two-call protocol: without a buffer only the size is told.
  *pcbResult = sizeof(ULONG);
  if (!pbOutput) return STATUS_SUCCESS;
  // The needed size is already in *pcbResult, so a caller with too small a buffer learns it from
  // the failed call too.
  if (cbOutput < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  // Copied bytewise because a PUCHAR buffer need not be aligned for a ULONG.
  std::memcpy(pbOutput, &length, sizeof length);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash, PUCHAR pbHashObject,
                                 ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  auto* algorithm = Objects().Find<AlgorithmObject>(hAlgorithm);
  if (!algorithm) return STATUS_INVALID_HANDLE;
  if (!phHash) return STATUS_INVALID_PARAMETER;
  // The hash state lives in the stand-in's own object, so a caller's object buffer is not used;
  // keyed hashes and reusable hashes are not offered.
  if (algorithm->algorithm != Algorithm::kSha256 || (pbSecret && cbSecret) || dwFlags != 0) return STATUS_NOT_SUPPORTED;
  // The unique_ptr owns the state until Insert takes it, so the early returns below free the
  // context.
  auto hash = std::make_unique<HashObject>();
  if (!hash->context) return STATUS_NO_MEMORY;
  if (EVP_DigestInit_ex(hash->context, EVP_sha256(), nullptr) != 1) return OpenSslFailed();
  *phHash = Objects().Insert(std::move(hash));
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  auto* hash = OpenHash(hHash);
  if (!hash) return STATUS_INVALID_HANDLE;
  // A null input is accepted together with a zero length; such a call succeeds and leaves the
  // digest state untouched.
  if ((!pbInput && cbInput) || dwFlags != 0) return STATUS_INVALID_PARAMETER;
  if (cbInput && EVP_DigestUpdate(hash->context, pbInput, cbInput) != 1) return OpenSslFailed();
  return STATUS_SUCCESS;
}

// The arguments are checked before the digest is finalised, so a wrong length, such as 20, is
// refused while the hash still takes data and can be finished by a later call.
NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  auto* hash = OpenHash(hHash);
  if (!hash) return STATUS_INVALID_HANDLE;
  // The output must be exactly the digest length.
  if (!pbOutput || cbOutput != kSha256Length || dwFlags != 0) return STATUS_INVALID_PARAMETER;
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(hash->context, pbOutput, &written) != 1 || written != kSha256Length) return OpenSslFailed();
  hash->finished = true;
  return STATUS_SUCCESS;
}

// Looks the object up by kind and not through OpenHash, so finished and unfinished hashes can both
// be destroyed.
NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  return Objects().Remove<HashObject>(hHash) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS WINAPI BCryptImportKeyPair(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                                    BCRYPT_KEY_HANDLE* phKey, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  auto* algorithm = Objects().Find<AlgorithmObject>(hAlgorithm);
  if (!algorithm) return STATUS_INVALID_HANDLE;
  if (hImportKey || !pszBlobType || !phKey || !pbInput || (dwFlags & ~kNoKeyValidation))
    return STATUS_INVALID_PARAMETER;
  if (algorithm->algorithm != Algorithm::kRsa || !Same(pszBlobType, BCRYPT_RSAPUBLIC_BLOB)) return STATUS_NOT_SUPPORTED;

  // Header, then the public exponent and the modulus, both big-endian, and nothing more.
  BCRYPT_RSAKEY_BLOB header;
  if (cbInput < sizeof header) return STATUS_INVALID_PARAMETER;
  // Copied out because the caller's byte buffer need not be aligned for the header's ULONG fields.
  std::memcpy(&header, pbInput, sizeof header);
  // Summed in 64 bits: two large 32-bit lengths could otherwise wrap round and match a short
  // input.
  const uint64_t expected = uint64_t{sizeof header} + header.cbPublicExp + header.cbModulus;
  // The modulus length must be the bit length rounded up to whole bytes: 2048 bits need 256, and
  // 1025 need 129. With a 3-byte exponent, a 2048-bit blob is the header plus exactly 259 bytes.
  // The equality with cbInput is what keeps the two pointers below inside the buffer.
  if (header.Magic != BCRYPT_RSAPUBLIC_MAGIC || header.BitLength < 512 || header.BitLength > 16384 ||
      header.cbModulus != (header.BitLength + 7) / 8 || header.cbPublicExp == 0 || header.cbPublicExp > 8 ||
      expected != cbInput)
    return STATUS_INVALID_PARAMETER;
  const BYTE* exponent = pbInput + sizeof header;
  const BYTE* modulus = exponent + header.cbPublicExp;
  auto key = std::make_unique<KeyObject>();
  key->key = PublicKeyFrom(exponent, header.cbPublicExp, modulus, header.cbModulus);
  // Numbers that OpenSSL cannot make a key of count as bad input; the unique_ptr drops the empty
  // object.
  if (!key->key) return STATUS_INVALID_PARAMETER;
  key->modulusLength = header.cbModulus;
  *phKey = Objects().Insert(std::move(key));
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptVerifySignature(BCRYPT_KEY_HANDLE hKey, VOID* pPaddingInfo, PUCHAR pbHash, ULONG cbHash,
                                      PUCHAR pbSignature, ULONG cbSignature, ULONG dwFlags) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  auto* key = Objects().Find<KeyObject>(hKey);
  if (!key) return STATUS_INVALID_HANDLE;
  // PSS is answered separately, so that a known but unsupported padding differs from a meaningless
  // flag value.
  if (dwFlags == BCRYPT_PAD_PSS) return STATUS_NOT_SUPPORTED;
  if (dwFlags != BCRYPT_PAD_PKCS1 || !pPaddingInfo || !pbHash || !pbSignature) return STATUS_INVALID_PARAMETER;
  // Only the SHA-256 digest info is offered.
  const auto* padding = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo);
  if (!Same(padding->pszAlgId, BCRYPT_SHA256_ALGORITHM)) return STATUS_NOT_SUPPORTED;
  if (cbHash != kSha256Length || cbSignature != key->modulusLength) return STATUS_INVALID_PARAMETER;

  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key->key, nullptr);
  if (!context) return STATUS_NO_MEMORY;
  // Starts at 0 so that a failed set-up step reads as not verified.
  int verified = 0;
  // EVP_PKEY_verify takes the finished digest, not the message. Naming SHA-256 makes OpenSSL check
  // the digest info wrapped around the 32 bytes as well as the padding.
  if (EVP_PKEY_verify_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1)
    verified = EVP_PKEY_verify(context, pbSignature, cbSignature, pbHash, cbHash);
  EVP_PKEY_CTX_free(context);
  ERR_clear_error();
  // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and may give a negative value on error,
  // so the test is for exactly 1. Set-up errors are reported as an invalid signature too.
  return verified == 1 ? STATUS_SUCCESS : STATUS_INVALID_SIGNATURE;
}

NTSTATUS WINAPI BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) {
  if (NTSTATUS injected = 0; Injected(__func__, injected)) return injected;
  return Objects().Remove<KeyObject>(hKey) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}
