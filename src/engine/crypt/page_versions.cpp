// The versions of a protected file's pages, kept in its tail (page_versions.h).
#include "engine/crypt/page_versions.h"

#include <sodium.h>

#include <cstring>

#include "engine/crypt/crypt_file.h"

namespace engine::crypt {
namespace {

using Tag = std::array<std::uint8_t, kTagBytes>;
constexpr std::uint8_t kMark[8] = {'t', 'v', 'p', 'a', 'g', 'e', 's', '1'};
constexpr int kCheck = 16;
constexpr int kTrailer = sizeof kMark + 8 + kCheck;  // mark, pages, check

sqlite3_int64 tailBytes(std::uint64_t pages) {
  return static_cast<sqlite3_int64>(pages * kTagBytes + kTrailer);
}

std::uint64_t fromLe64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// The check over the number of pages and their tags, under the file's versions key.
void checkOf(const Shared& s, const std::vector<Tag>& tags, std::uint8_t* out) {
  std::uint8_t key[crypto_generichash_KEYBYTES];
  versionsKey(s, key, sizeof key);
  std::uint8_t pages[8];
  le64(tags.size(), pages);
  crypto_generichash_state st;
  crypto_generichash_init(&st, key, sizeof key, kCheck);
  crypto_generichash_update(&st, pages, sizeof pages);
  crypto_generichash_update(&st, tags.data()->data(), tags.size() * kTagBytes);
  crypto_generichash_final(&st, out, kCheck);
  sodium_memzero(key, sizeof key);
}

// The pages the trailer at the end of a file of `physical` bytes counts, read into `trailer`;
// -1 when its end holds no trailer that fits the file's size.
std::int64_t trailerPages(CryptFile* f, sqlite3_int64 physical, std::uint8_t* trailer) {
  const std::uint32_t p = f->shared->pageSize;
  if (!p || physical < kTrailer ||
      rawRead(f, trailer, kTrailer, physical - kTrailer) != SQLITE_OK ||
      std::memcmp(trailer, kMark, sizeof kMark) != 0)
    return -1;
  const std::uint64_t n = fromLe64(trailer + sizeof kMark);
  if (n > static_cast<std::uint64_t>(physical) / p ||
      static_cast<sqlite3_int64>(n * p) + tailBytes(n) != physical)
    return -1;
  return static_cast<std::int64_t>(n);
}

// The tags of every page as they are on disk: after a crash's journal was played back, or in a
// file last written by an earlier version of the program.
int readTags(CryptFile* f, std::uint64_t pages) {
  const std::uint32_t p = f->shared->pageSize;
  PageVersions& v = f->versions;
  v.tags.assign(pages, Tag{});
  for (std::uint64_t i = 0; i < pages; ++i)
    if (int rc = rawRead(f, v.tags[i].data(), kTagBytes,
                         static_cast<sqlite3_int64>((i + 1) * p) - kTagBytes);
        rc != SQLITE_OK)
      return rc;
  v.known = true;
  return SQLITE_OK;
}

}  // namespace

sqlite3_int64 pagesEnd(CryptFile* f, sqlite3_int64 physical) {
  std::uint8_t trailer[kTrailer];
  const std::int64_t n = trailerPages(f, physical, trailer);
  return n < 0 ? physical : n * f->shared->pageSize;
}

bool loadVersions(CryptFile* f, const std::uint8_t* firstStored) {
  PageVersions& v = f->versions;
  v.known = false;
  v.changed.clear();
  const std::uint32_t p = f->shared->pageSize;
  sqlite3_int64 physical = 0;
  std::uint8_t trailer[kTrailer];
  if (rawSize(f, &physical) != SQLITE_OK) return false;
  const std::int64_t n = trailerPages(f, physical, trailer);
  if (n < 1) return false;
  std::vector<Tag> tags(static_cast<std::size_t>(n));
  std::uint8_t check[kCheck];
  if (rawRead(f, tags.data(), static_cast<int>(n * kTagBytes), n * p) != SQLITE_OK) return false;
  checkOf(*f->shared, tags, check);
  if (sodium_memcmp(check, trailer + sizeof kMark + 8, kCheck) != 0 ||
      std::memcmp(tags[0].data(), tagOf(*f->shared, firstStored), kTagBytes) != 0)
    return false;
  v.tags = std::move(tags);
  v.known = true;
  return true;
}

bool isCurrent(const CryptFile* f, std::uint64_t number, const std::uint8_t* stored) {
  const PageVersions& v = f->versions;
  if (!v.kept || !v.known) return true;
  return number <= v.tags.size() &&
         std::memcmp(v.tags[number - 1].data(), tagOf(*f->shared, stored), kTagBytes) == 0;
}

void noteWritten(CryptFile* f, std::uint64_t number, const std::uint8_t* stored) {
  PageVersions& v = f->versions;
  v.kept = true;  // page 1 of this change is written in the versions' format
  v.dirty = true;
  if (!v.known) return;
  if (number > v.tags.size()) v.tags.resize(number);
  std::memcpy(v.tags[number - 1].data(), tagOf(*f->shared, stored), kTagBytes);
  v.changed.push_back(static_cast<std::uint32_t>(number - 1));
}

int beforeWrite(CryptFile* f, sqlite3_int64 end) {
  const PageVersions& v = f->versions;
  const std::uint32_t p = f->shared->pageSize;
  if (v.known && end <= static_cast<sqlite3_int64>(v.tags.size() * p)) return SQLITE_OK;
  sqlite3_int64 physical = 0;
  if (int rc = rawSize(f, &physical); rc != SQLITE_OK) return rc;
  const sqlite3_int64 pages = pagesEnd(f, physical);
  if (pages == physical || end <= pages) return SQLITE_OK;
  return rawTruncate(f, pages);
}

int truncatePages(CryptFile* f, sqlite3_int64 size) {
  PageVersions& v = f->versions;
  if (int rc = rawTruncate(f, size); rc != SQLITE_OK) return rc;
  const std::uint32_t p = f->shared->pageSize;
  if (!p) return SQLITE_OK;
  v.dirty = true;
  if (v.known) v.tags.resize(static_cast<std::size_t>(size / p));
  return SQLITE_OK;
}

int storeVersions(CryptFile* f) {
  PageVersions& v = f->versions;
  const std::uint32_t p = f->shared->pageSize;
  if (!v.dirty || !p) return SQLITE_OK;
  sqlite3_int64 physical = 0;
  if (int rc = rawSize(f, &physical); rc != SQLITE_OK) return rc;
  const sqlite3_int64 end = pagesEnd(f, physical);
  const std::uint64_t n = static_cast<std::uint64_t>(end / p);
  if (n == 0) {
    v.dirty = false;
    return SQLITE_OK;
  }
  // What this connection holds is every page's tag only when it knew them before it wrote.
  const bool reread = !v.known || v.tags.size() != n;
  if (reread)
    if (int rc = readTags(f, n); rc != SQLITE_OK) return rc;
  std::uint8_t trailer[kTrailer];
  std::memcpy(trailer, kMark, sizeof kMark);
  le64(n, trailer + sizeof kMark);
  checkOf(*f->shared, v.tags, trailer + sizeof kMark + 8);
  // A tail of as many pages stays where it is, and only what changed is written again.
  const bool inPlace = end != physical && !reread && v.changed.size() < n / 8;
  if (inPlace) {
    for (std::uint32_t i : v.changed)
      if (i < n)
        if (int rc = rawWrite(f, v.tags[i].data(), kTagBytes, end + i * kTagBytes); rc != SQLITE_OK)
          return rc;
  } else if (int rc = rawWrite(f, v.tags.data(), static_cast<int>(n * kTagBytes), end);
             rc != SQLITE_OK) {
    return rc;
  }
  const sqlite3_int64 trailerAt = end + static_cast<sqlite3_int64>(n * kTagBytes);
  if (int rc = rawWrite(f, trailer, kTrailer, trailerAt); rc != SQLITE_OK) return rc;
  if (physical > trailerAt + kTrailer)
    if (int rc = rawTruncate(f, trailerAt + kTrailer); rc != SQLITE_OK) return rc;
  v.dirty = false;
  v.changed.clear();
  return SQLITE_OK;
}

}  // namespace engine::crypt
