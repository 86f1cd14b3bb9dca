#include "platform/release_signing.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/win32.h"
// After win32.h (its version and trimming); only this file needs PEM text.
#include <wincrypt.h>

// CNG (BCrypt) makes and uses the keys; the key file is the same PKCS#8 PEM
// the Linux build writes with OpenSSL, so either build signs with the other's
// keys. The DER around a P-256 key is fixed, so it is read and written here.
namespace kelmora::platform {
namespace {

using Bytes = std::vector<unsigned char>;

// OIDs as DER contents: id-ecPublicKey and prime256v1.
constexpr unsigned char kEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr unsigned char kP256Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

struct Key {
  std::array<unsigned char, 32> d{};
  P256PublicKey point{};
};

std::string status_text(const char* what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return std::string(what) + " (status " + code + ")";
}

class Algorithm {
 public:
  Algorithm() { opened_ = BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); }
  ~Algorithm() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  bool ok() const { return BCRYPT_SUCCESS(opened_); }
  NTSTATUS status() const { return opened_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS opened_ = 0;
};

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// --- DER: only what a P-256 private key needs -------------------------------

struct Element {
  unsigned char tag = 0;
  std::span<const unsigned char> body;
};

// The next element of `in`, which then starts after it.
std::optional<Element> next(std::span<const unsigned char>& in) {
  if (in.size() < 2) return std::nullopt;
  const unsigned char tag = in[0];
  std::size_t length = in[1];
  std::size_t at = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 2 || in.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    at += count;
  }
  if (in.size() - at < length) return std::nullopt;
  Element element{tag, in.subspan(at, length)};
  in = in.subspan(at + length);
  return element;
}

bool same(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// SEC1 ECPrivateKey: version 1, the 32-byte scalar, the curve (optional here,
// given by PKCS#8 around it) and the public point, which must be there.
std::optional<Key> read_ec_private_key(std::span<const unsigned char> der, bool curve_known) {
  auto outer = next(der);
  if (!outer || outer->tag != 0x30 || !der.empty()) return std::nullopt;
  auto in = outer->body;
  const auto version = next(in);
  const auto scalar = next(in);
  if (!version || version->tag != 0x02 || version->body.size() != 1 || version->body[0] != 1 || !scalar ||
      scalar->tag != 0x04 || scalar->body.size() != 32)
    return std::nullopt;
  Key key;
  std::memcpy(key.d.data(), scalar->body.data(), 32);
  bool has_point = false;
  while (!in.empty()) {
    const auto field = next(in);
    if (!field) return std::nullopt;
    if (field->tag == 0xa0) {
      auto params = field->body;
      const auto oid = next(params);
      if (!oid || oid->tag != 0x06 || !same(oid->body, kP256Oid)) return std::nullopt;
      curve_known = true;
    } else if (field->tag == 0xa1) {
      auto wrapped = field->body;
      const auto bits = next(wrapped);
      if (!bits || bits->tag != 0x03 || bits->body.size() != 66 || bits->body[0] != 0 || bits->body[1] != 0x04)
        return std::nullopt;
      std::memcpy(key.point.data(), bits->body.data() + 1, 65);
      has_point = true;
    }
  }
  if (!curve_known || !has_point) return std::nullopt;
  return key;
}

// PKCS#8 PrivateKeyInfo: version 0, id-ecPublicKey on prime256v1, the SEC1 key.
std::optional<Key> read_pkcs8(std::span<const unsigned char> der) {
  auto outer = next(der);
  if (!outer || outer->tag != 0x30 || !der.empty()) return std::nullopt;
  auto in = outer->body;
  const auto version = next(in);
  const auto algorithm = next(in);
  const auto key = next(in);
  if (!version || version->tag != 0x02 || version->body.size() != 1 || version->body[0] != 0 || !algorithm ||
      algorithm->tag != 0x30 || !key || key->tag != 0x04)
    return std::nullopt;
  auto ids = algorithm->body;
  const auto type = next(ids);
  const auto curve = next(ids);
  if (!type || type->tag != 0x06 || !same(type->body, kEcPublicKeyOid) || !curve || curve->tag != 0x06 ||
      !same(curve->body, kP256Oid) || !ids.empty())
    return std::nullopt;
  return read_ec_private_key(key->body, true);
}

// What OpenSSL writes for a P-256 key: PKCS#8 with the public point.
Bytes write_pkcs8(const Key& key) {
  Bytes der = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07};
  der.insert(der.end(), std::begin(kEcPublicKeyOid), std::end(kEcPublicKeyOid));
  der.insert(der.end(), {0x06, 0x08});
  der.insert(der.end(), std::begin(kP256Oid), std::end(kP256Oid));
  der.insert(der.end(), {0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20});
  der.insert(der.end(), key.d.begin(), key.d.end());
  der.insert(der.end(), {0xa1, 0x44, 0x03, 0x42, 0x00});
  der.insert(der.end(), key.point.begin(), key.point.end());
  return der;
}

// --- PEM ---------------------------------------------------------------------

constexpr std::string_view kPkcs8Label = "PRIVATE KEY";
constexpr std::string_view kSec1Label = "EC PRIVATE KEY";

// The DER inside the PEM block of `label`, if the text has one.
std::optional<Bytes> pem_block(const std::string& pem, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const auto start = pem.find(begin);
  if (start == std::string::npos) return std::nullopt;
  const auto body = start + begin.size();
  const auto stop = pem.find(end, body);
  if (stop == std::string::npos) return std::nullopt;
  const std::string base64 = pem.substr(body, stop - body);
  DWORD size = 0;
  if (!CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, nullptr, &size,
                            nullptr, nullptr) ||
      size == 0 || size > 4096)
    return std::nullopt;
  Bytes der(size);
  if (!CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, der.data(),
                            &size, nullptr, nullptr))
    return std::nullopt;
  der.resize(size);
  return der;
}

Result<std::string> pem_text(const Bytes& der, std::string_view label) {
  // Lines of 64 characters ended by "\n", as OpenSSL writes them.
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR;
  DWORD size = 0;
  if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), kFlags, nullptr, &size))
    return fail("cannot write the private key: " + last_os_error_text());
  std::string base64(size, '\0');
  if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), kFlags, base64.data(), &size))
    return fail("cannot write the private key: " + last_os_error_text());
  base64.resize(size);
  while (!base64.empty() && (base64.back() == '\0' || base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
  return "-----BEGIN " + std::string(label) + "-----\n" + base64 + "\n-----END " + std::string(label) + "-----\n";
}

Result<Key> parse_private_key(const std::string& pem) {
  std::optional<Key> key;
  if (auto der = pem_block(pem, kPkcs8Label)) key = read_pkcs8(*der);
  else if (auto sec1 = pem_block(pem, kSec1Label)) key = read_ec_private_key(*sec1, false);
  else return fail("not a PEM private key: no unencrypted PRIVATE KEY or EC PRIVATE KEY block");
  if (!key) return fail("not an ECDSA P-256 key with its public key");
  return *key;
}

// BCrypt's private blob: its header, X, Y, then the scalar.
Result<void> import_private(const Algorithm& algorithm, const Key& key, KeyHandle& handle) {
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.point.data() + 1, 64);
  std::memcpy(blob.data() + sizeof header + 64, key.d.data(), 32);
  const NTSTATUS status = BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, handle.out(),
                                              blob.data(), static_cast<ULONG>(blob.size()), 0);
  SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(status)) return fail(status_text("not a valid P-256 key pair", status));
  return {};
}

Result<P256Signature> sign_with(const Key& key, const Sha256Value& digest) {
  Algorithm algorithm;
  if (!algorithm.ok()) return fail(status_text("cannot open the ECDSA P-256 provider", algorithm.status()));
  KeyHandle handle;
  if (auto imported = import_private(algorithm, key, handle); !imported) return Failure(std::move(imported.error()));
  P256Signature signature{};
  ULONG size = 0;
  const NTSTATUS status = BCryptSignHash(handle.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                         static_cast<ULONG>(digest.size()), signature.data(),
                                         static_cast<ULONG>(signature.size()), &size, 0);
  if (!BCRYPT_SUCCESS(status) || size != signature.size()) return fail(status_text("cannot sign", status));
  return signature;
}

// A scalar that does not belong to the public point would sign what no one
// accepts: a key pair is used only once a signature by it verifies.
Result<void> check_pair(const Key& key) {
  const Sha256Value probe{1, 2, 3, 4, 5, 6, 7, 8};
  auto signature = sign_with(key, probe);
  if (!signature) return Failure(std::move(signature.error()));
  auto verified = verify_p256_signature(key.point, probe, *signature);
  if (!verified) return Failure(std::move(verified.error()));
  if (!*verified) return fail("the private key does not match its public key");
  return {};
}

}  // namespace

Result<P256KeyPair> generate_p256_key() {
  Algorithm algorithm;
  if (!algorithm.ok()) return fail(status_text("cannot open the ECDSA P-256 provider", algorithm.status()));
  KeyHandle handle;
  NTSTATUS status = BCryptGenerateKeyPair(algorithm.get(), handle.out(), 256, 0);
  if (BCRYPT_SUCCESS(status)) status = BCryptFinalizeKeyPair(handle.get(), 0);
  if (!BCRYPT_SUCCESS(status)) return fail(status_text("cannot generate a key", status));
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
  ULONG size = 0;
  status = BCryptExportKey(handle.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                           &size, 0);
  if (!BCRYPT_SUCCESS(status) || size != blob.size()) return fail(status_text("cannot export the key", status));
  Key key;
  key.point[0] = 0x04;
  std::memcpy(key.point.data() + 1, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  std::memcpy(key.d.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
  SecureZeroMemory(blob.data(), blob.size());
  Bytes der = write_pkcs8(key);
  auto pem = pem_text(der, kPkcs8Label);
  SecureZeroMemory(der.data(), der.size());
  SecureZeroMemory(key.d.data(), key.d.size());
  if (!pem) return Failure(std::move(pem.error()));
  return P256KeyPair{std::move(*pem), key.point};
}

Result<P256KeyPair> read_p256_private_key(const std::string& pem) {
  auto key = parse_private_key(pem);
  if (!key) return Failure(std::move(key.error()));
  if (auto paired = check_pair(*key); !paired) return Failure(std::move(paired.error()));
  return P256KeyPair{pem, key->point};
}

Result<P256Signature> sign_p256_digest(const std::string& private_pem, const Sha256Value& digest) {
  auto key = parse_private_key(private_pem);
  if (!key) return Failure(std::move(key.error()));
  return sign_with(*key, digest);
}

}  // namespace kelmora::platform
