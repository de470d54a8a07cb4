// The versions of a protected file's pages. Every page is sealed with a fresh nonce, so its tag
// differs from that of every earlier version of the page; the tags of all pages, as last
// written, are kept after the file's last page (its tail), checked under a key derived from the
// file's and bound to page 1's own tag, which changes with every change of the file. A page
// whose tag is not the one recorded comes from another version of the file (a page put back
// from an older copy): it is damage, like a changed byte. Private to crypt/: the database
// file's methods (vfs.cpp) call these.
//
// On disk: SQLite's pages, then the tag of every page in page order (kTagBytes each), then a
// trailer: a mark, the number of pages, and the check over both. SQLite never sees the tail:
// the file's size it is told ends with the last page. A write that grows the file or a
// truncation drops the tail first; the connection that changes the file keeps the tags in
// memory and writes them back when the change is synced (or its lock is let go), before
// SQLite ends the change by removing its journal. A crash in between leaves that journal, and
// its playback writes the tags anew from the pages as they then are.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <vector>

namespace engine::crypt {

struct CryptFile;

struct PageVersions {
  std::vector<std::array<std::uint8_t, 16>> tags;  // page n's at n - 1
  std::vector<std::uint32_t> changed;              // pages written since the tail was
  // The file's page 1 says it keeps versions: false for a file last written by an earlier
  // version of the program, whose pages are checked from its next change on.
  bool kept = true;
  bool known = false;  // `tags` are those on disk, or as this connection has written them
  bool dirty = false;  // pages written whose tags the tail does not hold yet
};

// The end of SQLite's pages in a file whose size on disk is `physical`: before its tail, if it
// has one.
sqlite3_int64 pagesEnd(CryptFile* f, sqlite3_int64 physical);
// Reads and checks the tail against page 1 as stored; false when it is missing or fails (damage).
bool loadVersions(CryptFile* f, const std::uint8_t* firstStored);
// Whether the stored page `number` is the version the tail records (always, where nothing is
// recorded yet).
bool isCurrent(const CryptFile* f, std::uint64_t number, const std::uint8_t* stored);
// The stored page `number` was written.
void noteWritten(CryptFile* f, std::uint64_t number, const std::uint8_t* stored);
// Before a write that ends at `end`: drops the tail if the write reaches it.
int beforeWrite(CryptFile* f, sqlite3_int64 end);
// Cuts the file to `size` bytes of pages, the tail with them.
int truncatePages(CryptFile* f, sqlite3_int64 size);
// Writes the tail of a changed file.
int storeVersions(CryptFile* f);

}  // namespace engine::crypt
