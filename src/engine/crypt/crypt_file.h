// A file the encrypting VFS opened (vfs.h gives the layout on disk): the system's file inside it,
// the key and page size it shares with its database, and the state of a rollback journal's
// checks. Private to crypt/: vfs.cpp holds the database files' methods, journal.cpp the
// journal's, temp_files.cpp those of SQLite's temporary files. Each file belongs to one connection,
// so to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/crypt/page_cipher.h"
#include "engine/crypt/page_versions.h"

namespace engine::crypt {

struct CryptFile {
  sqlite3_file base;
  bool journal = false;
  std::shared_ptr<Shared> shared;
  sqlite3_file* inner = nullptr;
  std::vector<std::uint8_t> buffer;  // one page, for sealing and opening
  // Page 1 as stored and as opened, the last time it was read or written: SQLite reads a few
  // bytes of it at the start of every transaction, and the same stored bytes open to the same
  // clear ones (the key, the place and the bytes decide), so an unchanged page is opened once.
  std::vector<std::uint8_t> firstStored, firstClear;
  // A database file: its pages' versions, as its tail records them, and the lock it holds.
  PageVersions versions;
  int lock = SQLITE_LOCK_NONE;
  // A journal: its identity (random, kept in its first header), known once read or written;
  // whether it existed with content when opened (then it is checked whole at its first read,
  // before SQLite plays anything of it back), and whether that check failed.
  std::uint8_t journalId[kJournalIdBytes] = {};
  bool haveJournalId = false;
  bool checkWhole = false;
  bool damaged = false;
  // A temporary file (one SQLite names itself): its own nonce under the process's key.
  bool temporary = false;
  std::uint8_t nonce[24] = {};
};

inline CryptFile* self(sqlite3_file* f) {
  return reinterpret_cast<CryptFile*>(f);
}
inline int rawRead(CryptFile* f, void* buf, int amt, sqlite3_int64 off) {
  return f->inner->pMethods->xRead(f->inner, buf, amt, off);
}
inline int rawWrite(CryptFile* f, const void* buf, int amt, sqlite3_int64 off) {
  return f->inner->pMethods->xWrite(f->inner, buf, amt, off);
}
inline int rawSize(CryptFile* f, sqlite3_int64* size) {
  return f->inner->pMethods->xFileSize(f->inner, size);
}
inline int rawTruncate(CryptFile* f, sqlite3_int64 size) {
  return f->inner->pMethods->xTruncate(f->inner, size);
}

// A temporary file's read and write methods, and the nonce a new one gets (temp_files.cpp).
int temporaryRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off);
int temporaryWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off);
void newTemporaryNonce(CryptFile* f);

// The journal's read and write methods (journal.cpp).
int journalRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off);
int journalWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off);

}  // namespace engine::crypt
