// The page cipher of a protected file (its layout is described in vfs.h): the clear header read,
// and a page sealed or opened with XChaCha20-Poly1305, its number and (page 1) its clear header
// bound in. Private to crypt/: the VFS's file methods (vfs.cpp) and the key registry
// (key_registry.cpp) use it. It keeps no state: any thread may call it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/crypt/vfs.h"

namespace engine::crypt {

constexpr int kHead = 24;  // salt and SQLite's header bytes 16..23, in the clear on page 1

// The page size SQLite's header `h` gives, whether a number is a page size SQLite may use, and
// whether the first kHead bytes `h` of a file are those of a protected file.
std::uint32_t pageSizeOf(const std::uint8_t* h);
bool isPageSize(std::uint32_t p);
bool isProtectedHeader(const std::uint8_t* h);

// What a protected file and its journal share: the key, the salt and the page size.
struct Shared {
  std::string path;
  Secret key;
  std::uint8_t salt[kSaltBytes] = {};
  std::uint32_t pageSize = 0;
};

// Page `number` of a database file, or (journal) the page image at byte `number` of its
// journal, which restores page `restores` and belongs to the journal of identity `journalId`.
// Page 1 of a file that keeps its pages' versions (page_versions.h) says so in what its tag
// covers; one written by earlier versions of the program (`earlier`) does not.
struct Place {
  bool journal;
  std::uint64_t number;
  std::uint32_t restores = 0;
  const std::uint8_t* journalId = nullptr;
  bool earlier = false;
};

// `v` as 8 bytes, lowest first, as the cipher's bound data and the versions' trailer keep numbers.
inline void le64(std::uint64_t v, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A stored page's authentication tag: its last kTagBytes bytes. A fresh nonce on every write
// makes it differ from every earlier version of the page.
constexpr int kTagBytes = 16;
inline const std::uint8_t* tagOf(const Shared& s, const std::uint8_t* stored) {
  return stored + s.pageSize - kTagBytes;
}
// The key of the versions' check (page_versions.cpp), derived from the file's.
void versionsKey(const Shared& s, std::uint8_t* out, std::size_t size);

// A journal header as stored: SQLite's fields (kJournalFields bytes, in the clear), then, in the
// padding SQLite leaves unread, the journal's identity and a tag over both and the header's
// offset, under the file's key.
constexpr int kJournalFields = 28;
constexpr int kJournalIdBytes = 16;
constexpr int kJournalTagBytes = 16;
constexpr int kJournalHeaderUsed = kJournalFields + kJournalIdBytes + kJournalTagBytes;
// Writes the tag of the header `h` (its first kJournalFields + kJournalIdBytes bytes) at byte
// `offset` of a journal into h + kJournalFields + kJournalIdBytes; checks it.
void tagJournalHeader(const Shared& s, std::uint64_t offset, std::uint8_t* h);
bool journalHeaderFits(const Shared& s, std::uint64_t offset, const std::uint8_t* h);

// Seals the clear page `in` into `out` as it is stored (a fresh nonce each time); opens the
// stored page `in` into `out`, false when it fails to authenticate (a wrong key, or damage).
void seal(const Shared& s, Place at, const std::uint8_t* in, std::uint8_t* out);
bool unseal(const Shared& s, Place at, const std::uint8_t* in, std::uint8_t* out);

}  // namespace engine::crypt
