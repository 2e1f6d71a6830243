#include "server/RecordKeys.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace qf::leaderboard {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Sha256(std::string_view domain, std::string_view text) {
  // Domain-separated, so the hash of a text as a key never matches its hash as anything else.
  // Fetched once: OpenSSL 3 looks the algorithm up, under a lock shared by every thread, each time
  // EVP_sha256() is passed in. Never freed: it lives as long as the program.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // One context per thread, reset by each Init.
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!sha256 || !ctx || !EVP_DigestInit_ex(ctx.get(), sha256, nullptr) ||
      !EVP_DigestUpdate(ctx.get(), domain.data(), domain.size()) ||
      !EVP_DigestUpdate(ctx.get(), text.data(), text.size()) ||
      !EVP_DigestFinal_ex(ctx.get(), digest, &length) || length != 32) {
    // Only out of memory; a hash no record has makes every look-up miss, never match wrongly.
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool RandomHex(size_t bytes, std::string& out) {
  unsigned char buffer[64];
  if (bytes > sizeof buffer) return false;
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buffer + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  out.clear();
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[buffer[i] >> 4];
    out += kHex[buffer[i] & 0xF];
  }
  return true;
}

bool NewRecordKey(std::string& out) { return RandomHex(16, out); }
bool NewPublicId(std::string& out) { return RandomHex(8, out); }

std::string KeyHash(std::string_view key) { return Sha256("record key\n", key); }

std::string CreateKeyHash(std::string_view idempotencyKey) {
  return Sha256("idempotency key\n", idempotencyKey);
}

std::string AdminTokenHash(std::string_view token) { return Sha256("admin token\n", token); }

std::string Seal(std::string_view key, std::string_view idempotencyKey) {
  std::string pad = Sha256("seal\n", idempotencyKey);
  std::string sealed(16, '\0');
  for (size_t i = 0; i < 16 && 2 * i + 1 < key.size(); ++i) {
    int v = HexValue(key[2 * i]) << 4 | HexValue(key[2 * i + 1]);
    sealed[i] = static_cast<char>(static_cast<uint8_t>(v) ^ static_cast<uint8_t>(pad[i]));
  }
  return sealed;
}

std::optional<std::string> Unseal(std::string_view sealed, std::string_view idempotencyKey) {
  if (sealed.size() != 16) return std::nullopt;
  std::string pad = Sha256("seal\n", idempotencyKey);
  std::string key;
  for (size_t i = 0; i < 16; ++i) {
    auto b = static_cast<uint8_t>(static_cast<uint8_t>(sealed[i]) ^ static_cast<uint8_t>(pad[i]));
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  return key;
}

}  // namespace qf::leaderboard
