// The rollback journal of a protected file (crypt_file.h). SQLite's journal is a run of
// segments, each a header (at a multiple of the sector size: magic, record count, checksum
// seed, the file's size in pages before the change, sector and page size) followed by records
// (page number, page image, checksum). Its page images are sealed like the file's pages, bound
// to their offset, to the page they restore and to the journal's random identity; its headers
// carry the identity and a tag in the padding SQLite never reads. The record counts, page
// numbers and checksums stay in the clear: they hold no cell values, and what they steer is
// checked. A journal found with content when opened (a crash's hot journal) is checked whole
// before SQLite reads anything of it: one that fails is damage, and nothing of it is played
// back, so an edit can neither play an image onto another page nor stop the playback half way.
#include <sodium.h>

#include <cstring>

#include "engine/crypt/crypt_file.h"

namespace engine::crypt {
namespace {

constexpr std::uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr std::uint32_t kCountFromSize = 0xffffffff;  // a segment written without syncs

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

bool isPageImage(const CryptFile* f, int amt, sqlite3_int64 off) {
  return f->shared->pageSize && static_cast<std::uint32_t>(amt) == f->shared->pageSize &&
         off % 8 == 4;
}

// The identity of a journal whose first header this connection did not write.
bool knowId(CryptFile* f) {
  if (!f->haveJournalId)
    f->haveJournalId = rawRead(f, f->journalId, kJournalIdBytes, kJournalFields) == SQLITE_OK;
  return f->haveJournalId;
}

// The page number SQLite wrote (or read) just before the image at `off`.
bool restores(CryptFile* f, sqlite3_int64 off, std::uint32_t& pgno) {
  std::uint8_t b[4];
  if (off < 4 || rawRead(f, b, 4, off - 4) != SQLITE_OK) return false;
  pgno = be32(b);
  return true;
}

// SQLite's record checksum: its seed plus every 200th byte of the image, from the end.
std::uint32_t checksum(std::uint32_t seed, const std::uint8_t* image, std::uint32_t pageSize) {
  for (int i = static_cast<int>(pageSize) - 200; i > 0; i -= 200) seed += image[i];
  return seed;
}

// Everything SQLite would play back of the journal, checked: each segment's header by its
// tag, each image it counts by its seal, each record's checksum. A segment whose header has no
// magic yet was never synced: nothing from there on is played back. False for damage.
bool wholeJournalFits(CryptFile* f) {
  const Shared& s = *f->shared;
  const std::uint32_t p = s.pageSize;
  sqlite3_int64 size = 0;
  if (!p || rawSize(f, &size) != SQLITE_OK) return false;
  std::uint8_t h[kJournalHeaderUsed];
  if (size < kJournalHeaderUsed) return true;  // no whole header: SQLite plays nothing back
  if (rawRead(f, h, kJournalHeaderUsed, 0) != SQLITE_OK || !journalHeaderFits(s, 0, h))
    return false;
  std::memcpy(f->journalId, h + kJournalFields, kJournalIdBytes);
  f->haveJournalId = true;
  const std::uint32_t sector = be32(h + 20);
  if (be32(h + 24) != p || sector < 32 || sector > 65536 || (sector & (sector - 1)))
    return std::memcmp(h, kMagic, sizeof kMagic) != 0;  // never synced: nothing played back
  const sqlite3_int64 record = sqlite3_int64(p) + 8;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(record)), clear(p);
  sqlite3_int64 at = 0;
  for (;;) {
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return true;
    const sqlite3_int64 first = at + sector;
    std::uint32_t count = be32(h + 8);
    const bool counted = count != kCountFromSize;
    if (!counted) count = static_cast<std::uint32_t>(std::max<sqlite3_int64>(0, size - first) / record);
    for (std::uint32_t i = 0; i < count; ++i) {
      const sqlite3_int64 r = first + i * record;
      // A counted record cut short, or failing its checksum, was synced whole before the
      // count was written: the journal was edited. Uncounted ones may end torn.
      if (r + record > size) return !counted;
      if (rawRead(f, rec.data(), static_cast<int>(record), r) != SQLITE_OK) return false;
      const std::uint32_t pgno = be32(rec.data());
      if (!unseal(s, {true, static_cast<std::uint64_t>(r + 4), pgno, f->journalId},
                  rec.data() + 4, clear.data()))
        return false;
      if (be32(rec.data() + 4 + p) != checksum(be32(h + 12), clear.data(), p)) return !counted;
    }
    const sqlite3_int64 end = first + count * record;
    at = (end + sector - 1) / sector * sector;
    if (at + sector > size) return true;  // SQLite reads no header that is not whole
    // Past the last segment SQLite writes nothing but a next header: whatever is there must be
    // one of this journal's.
    if (rawRead(f, h, kJournalHeaderUsed, at) != SQLITE_OK ||
        !journalHeaderFits(s, static_cast<std::uint64_t>(at), h) ||
        std::memcmp(h + kJournalFields, f->journalId, kJournalIdBytes) != 0)
      return false;
  }
}

}  // namespace

int journalRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  if (f->checkWhole) {
    f->checkWhole = false;
    f->damaged = !wholeJournalFits(f);
  }
  if (f->damaged) return SQLITE_IOERR_DATA;
  int rc = rawRead(f, out, amt, off);
  if (rc != SQLITE_OK || !isPageImage(f, amt, off)) return rc;
  std::uint32_t pgno = 0;
  if (!knowId(f) || !restores(f, off, pgno)) return SQLITE_IOERR_DATA;
  f->buffer.resize(static_cast<std::size_t>(amt));
  std::memcpy(f->buffer.data(), out, static_cast<std::size_t>(amt));
  if (!unseal(*f->shared, {true, static_cast<std::uint64_t>(off), pgno, f->journalId},
              f->buffer.data(), static_cast<std::uint8_t*>(out)))
    return SQLITE_IOERR_DATA;
  return SQLITE_OK;
}

// A header is written whole (at least the fields and the padding this adds to them), at an
// offset that is a multiple of eight; later its magic and record count are written again, as
// twelve bytes. Anything else but page images passes as it is.
int journalWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  if (isPageImage(f, amt, off)) {
    std::uint32_t pgno = 0;
    if (!knowId(f) || !restores(f, off, pgno)) return SQLITE_IOERR_WRITE;
    f->buffer.resize(static_cast<std::size_t>(amt));
    seal(*f->shared, {true, static_cast<std::uint64_t>(off), pgno, f->journalId}, bytes,
         f->buffer.data());
    return rawWrite(f, f->buffer.data(), amt, off);
  }
  if (off % 8 != 0 || (amt != 12 && amt < kJournalFields)) return rawWrite(f, in, amt, off);
  // Never a header without its tag: a sector too small to hold it is refused.
  if (amt != 12 && amt < kJournalHeaderUsed) return SQLITE_IOERR_WRITE;
  std::uint8_t h[kJournalHeaderUsed];
  if (amt == 12) {
    if (int rc = rawRead(f, h, kJournalHeaderUsed, off); rc != SQLITE_OK) return rc;
    std::memcpy(h, bytes, 12);
  } else {
    std::memcpy(h, bytes, kJournalHeaderUsed);
    if (off == 0) {
      randombytes_buf(f->journalId, kJournalIdBytes);
      f->haveJournalId = true;
    } else if (!knowId(f)) {
      return SQLITE_IOERR_WRITE;
    }
    std::memcpy(h + kJournalFields, f->journalId, kJournalIdBytes);
  }
  tagJournalHeader(*f->shared, static_cast<std::uint64_t>(off), h);
  if (amt == 12) return rawWrite(f, h, kJournalHeaderUsed, off);
  f->buffer.assign(bytes, bytes + amt);
  std::memcpy(f->buffer.data(), h, kJournalHeaderUsed);
  return rawWrite(f, f->buffer.data(), amt, off);
}

}  // namespace engine::crypt
