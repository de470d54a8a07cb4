// The page cipher of a protected file (page_cipher.h), and what vfs.h offers around it: a
// file's clear header read, the key of a password derived (Argon2id), a key checked against a
// file by the check bytes page 1 keeps in the clear.
#include "engine/crypt/page_cipher.h"

#include <fcntl.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "engine/regular_file.h"

namespace engine::crypt {
namespace {

constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
constexpr int kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kTag == kTagBytes);
constexpr int kSealed = kNonce + kTag;  // nonce and tag at the very end of every page
// Page 1 only: [P-64, P-56) a checksum of the clear header, [P-56, P-40) the key check.
constexpr int kCheckSum = 8;
constexpr int kKeyCheck = 16;
static_assert(kSealed + kCheckSum + kKeyCheck == kReserve);

void keyCheck(const Secret& key, std::uint8_t* out) {
  static const char label[] = "tarvelin table key check";
  crypto_generichash(out, kKeyCheck, reinterpret_cast<const unsigned char*>(label),
                     sizeof label - 1, key.data(), key.size());
}

// Unkeyed: tells a damaged clear header from a wrong password.
void headerSum(const std::uint8_t* page, std::uint32_t p, std::uint8_t* out) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kCheckSum);
  crypto_generichash_update(&st, page, kHead);
  crypto_generichash_update(&st, page + p - kSealed - kKeyCheck, kKeyCheck);
  crypto_generichash_final(&st, out, kCheckSum);
}

// What a page's tag covers besides its sealed bytes, from the page as stored: its number; for
// a journal's copy a mark, the page it restores and the journal's identity, so that no image
// is played back onto another page or from another journal; for page 1 the header and check
// bytes kept in the clear, and whether the file keeps its pages' versions. Returns the length
// written to `ad`.
constexpr std::size_t kAdBytes = 8 + kHead + kCheckSum + kKeyCheck + 1;
static_assert(kAdBytes >= 8 + 1 + 4 + kJournalIdBytes);
std::size_t boundData(const Shared& s, Place at, const std::uint8_t* stored, std::uint8_t* ad) {
  std::size_t adLen = 8;
  le64(at.number, ad);
  if (at.journal) {
    ad[adLen++] = 'j';
    for (int i = 0; i < 4; ++i) ad[adLen++] = static_cast<std::uint8_t>(at.restores >> (8 * i));
    std::memcpy(ad + adLen, at.journalId, kJournalIdBytes);
    adLen += kJournalIdBytes;
  } else if (at.number == 1) {
    std::memcpy(ad + adLen, stored, kHead);
    adLen += kHead;
    std::memcpy(ad + adLen, stored + s.pageSize - kReserve, kCheckSum + kKeyCheck);
    adLen += kCheckSum + kKeyCheck;
    if (!at.earlier) ad[adLen++] = 'v';
  }
  return adLen;
}

// A journal header's tag, under a key of its own derived from the file's.
void journalHeaderTag(const Shared& s, std::uint64_t offset, const std::uint8_t* h,
                      std::uint8_t* out) {
  std::uint8_t key[crypto_generichash_KEYBYTES];
  crypto_kdf_derive_from_key(key, sizeof key, 1, "tvjournl", s.key.data());
  std::uint8_t at[8];
  le64(offset, at);
  crypto_generichash_state st;
  crypto_generichash_init(&st, key, sizeof key, kJournalTagBytes);
  crypto_generichash_update(&st, at, sizeof at);
  crypto_generichash_update(&st, h, kJournalFields + kJournalIdBytes);
  crypto_generichash_final(&st, out, kJournalTagBytes);
  sodium_memzero(key, sizeof key);
}

}  // namespace

void versionsKey(const Shared& s, std::uint8_t* out, std::size_t size) {
  crypto_kdf_derive_from_key(out, size, 2, "tvpagver", s.key.data());
}

void tagJournalHeader(const Shared& s, std::uint64_t offset, std::uint8_t* h) {
  journalHeaderTag(s, offset, h, h + kJournalFields + kJournalIdBytes);
}

bool journalHeaderFits(const Shared& s, std::uint64_t offset, const std::uint8_t* h) {
  std::uint8_t tag[kJournalTagBytes];
  journalHeaderTag(s, offset, h, tag);
  return sodium_memcmp(tag, h + kJournalFields + kJournalIdBytes, kJournalTagBytes) == 0;
}

std::uint32_t pageSizeOf(const std::uint8_t* h) {
  const std::uint32_t p = (std::uint32_t(h[16]) << 8) | h[17];
  return p == 1 ? 65536 : p;
}

bool isPageSize(std::uint32_t p) {
  return p >= 512 && p <= 65536 && (p & (p - 1)) == 0;
}

bool isProtectedHeader(const std::uint8_t* h) {
  return std::memcmp(h, kMagic, kSaltBytes) != 0 && isPageSize(pageSizeOf(h)) &&
         (h[18] == 1 || h[18] == 2) && (h[19] == 1 || h[19] == 2) && h[20] >= kReserve &&
         h[21] == 64 && h[22] == 32 && h[23] == 32;
}

void seal(const Shared& s, Place at, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint32_t p = s.pageSize;
  const bool first = !at.journal && at.number == 1;
  if (first) {
    std::memcpy(out, s.salt, kSaltBytes);
    std::memcpy(out + kSaltBytes, in + kSaltBytes, kHead - kSaltBytes);
    keyCheck(s.key, out + p - kSealed - kKeyCheck);
    headerSum(out, p, out + p - kReserve);
  }
  std::uint8_t ad[kAdBytes];
  const std::size_t adLen = boundData(s, at, out, ad);
  const std::size_t from = first ? kHead : 0;
  const std::size_t to = first ? p - kReserve : p - kSealed;
  std::uint8_t* nonce = out + p - kSealed;
  randombytes_buf(nonce, kNonce);
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out + from, out + p - kTag, nullptr,
                                                      in + from, to - from, ad, adLen, nullptr,
                                                      nonce, s.key.data());
}

bool unseal(const Shared& s, Place at, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint32_t p = s.pageSize;
  const bool first = !at.journal && at.number == 1;
  std::uint8_t ad[kAdBytes];
  const std::size_t adLen = boundData(s, at, in, ad);
  const std::size_t from = first ? kHead : 0;
  const std::size_t to = first ? p - kReserve : p - kSealed;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out + from, nullptr, in + from, to - from,
                                                          in + p - kTag, ad, adLen,
                                                          in + p - kSealed, s.key.data()) != 0)
    return false;
  if (first) {
    std::memcpy(out, kMagic, kSaltBytes);
    std::memcpy(out + kSaltBytes, in + kSaltBytes, kHead - kSaltBytes);
  }
  std::memcpy(out + to, in + to, p - to);
  return true;
}

FileHeader readHeader(const std::string& path) {
  FileHeader out;
  std::uint8_t h[kHead];
  if (RegularFile(path, O_RDONLY).read(h, kHead, 0) != kHead || !isProtectedHeader(h)) return out;
  out.isProtected = true;
  std::memcpy(out.salt, h, kSaltBytes);
  out.pageSize = pageSizeOf(h);
  return out;
}

bool deriveKey(std::string_view password, const std::uint8_t* salt, Secret& key) {
  key = Secret(kKeyBytes);
  return crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt,
                       crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

KeyFit checkKey(const std::string& path, const Secret& key) {
  const FileHeader h = readHeader(path);
  if (!h.isProtected) return KeyFit::Damaged;
  std::vector<std::uint8_t> page(h.pageSize);
  if (RegularFile(path, O_RDONLY).read(page.data(), page.size(), 0) !=
      static_cast<long>(h.pageSize))
    return KeyFit::Damaged;
  const std::uint32_t p = h.pageSize;
  std::uint8_t sum[kCheckSum], check[kKeyCheck];
  headerSum(page.data(), p, sum);
  if (sodium_memcmp(sum, page.data() + p - kReserve, kCheckSum) != 0) return KeyFit::Damaged;
  keyCheck(key, check);
  return sodium_memcmp(check, page.data() + p - kSealed - kKeyCheck, kKeyCheck) == 0
             ? KeyFit::Fits
             : KeyFit::Wrong;
}

}  // namespace engine::crypt
