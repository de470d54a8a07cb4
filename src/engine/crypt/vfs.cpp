// The encrypting VFS's file methods (see vfs.h for the file layout). SQLite reads and writes a
// database file in whole pages, apart from a few header reads, which are served from the
// decrypted page 1; a rollback journal holds each page image as one write of exactly a page at
// an offset four bytes past an eight-byte boundary, which is how its images are told from its
// headers and record numbers (journal.cpp). A plain file passes straight through to the
// system's VFS. The pages' cipher: page_cipher.cpp; their versions: page_versions.cpp; the keys:
// key_registry.cpp.
#include "engine/crypt/vfs.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/crypt/crypt_file.h"
#include "engine/crypt/key_registry.h"

namespace engine::crypt {
namespace {

constexpr char kVfsName[] = "tarvelin-crypt";

sqlite3_vfs vfs;
sqlite3_vfs* real = nullptr;

constexpr std::size_t innerOffset() {
  return (sizeof(CryptFile) + 15) & ~std::size_t(15);
}

int xClose(sqlite3_file* file) {
  CryptFile* f = self(file);
  // A change written without a sync (the new file of a password change is one).
  if (!f->journal && f->shared && f->inner->pMethods) storeVersions(f);
  int rc = f->inner->pMethods ? f->inner->pMethods->xClose(f->inner) : SQLITE_OK;
  if (!f->journal && f->shared) removeOpen(f->shared);
  f->~CryptFile();
  return rc;
}

// Learns the page size of a file that has none yet from its clear header.
void learnPageSize(CryptFile* f) {
  if (f->shared->pageSize) return;
  std::uint8_t h[kHead];
  if (rawRead(f, h, kHead, 0) == SQLITE_OK && isProtectedHeader(h))
    f->shared->pageSize = pageSizeOf(h);
}

// Page 1 as stored and as opened, for its next read.
void rememberFirst(CryptFile* f, const std::uint8_t* stored, const std::uint8_t* clear) {
  const std::uint32_t p = f->shared->pageSize;
  f->firstStored.assign(stored, stored + p);
  f->firstClear.assign(clear, clear + p);
}

// Opens the stored page 1 `disk` into `clear`, in the versions' format or in that of a file last
// written by an earlier version of the program, and reads the tail that goes with it.
int openFirst(CryptFile* f, const std::uint8_t* disk, std::uint8_t* clear) {
  PageVersions& v = f->versions;
  if (unseal(*f->shared, {false, 1}, disk, clear)) {
    v.kept = true;
  } else if (unseal(*f->shared, {false, 1, 0, nullptr, true}, disk, clear)) {
    v.kept = false;
    v.known = false;
  } else {
    return SQLITE_IOERR_DATA;
  }
  // Without a lock SQLite reads only the header, before it plays back a crash's journal, which
  // may leave the tail to be written anew: the versions wait for the next read under a lock.
  if (f->lock == SQLITE_LOCK_NONE) return SQLITE_OK;
  // During a change of its own this connection's tags are newer than the tail's; after one, or
  // while nobody else changed the file (every change writes page 1 anew), they are the tail's.
  const bool same = v.known && !v.tags.empty() &&
                    std::memcmp(v.tags[0].data(), tagOf(*f->shared, disk), kTagBytes) == 0;
  if (v.kept && !v.dirty && !same && !loadVersions(f, disk)) return SQLITE_IOERR_DATA;
  rememberFirst(f, disk, clear);
  return SQLITE_OK;
}

// The versions of a file whose other pages are read before its page 1.
int knowVersions(CryptFile* f) {
  const std::uint32_t p = f->shared->pageSize;
  std::vector<std::uint8_t> page(2 * p);
  if (int rc = rawRead(f, page.data(), static_cast<int>(p), 0); rc != SQLITE_OK)
    return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_DATA : rc;
  return openFirst(f, page.data(), page.data() + p);
}

int dbRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  learnPageSize(f);
  const std::uint32_t p = f->shared->pageSize;
  if (!p) return rawRead(f, out, amt, off);  // an empty new file
  f->buffer.resize(2 * p);
  std::uint8_t* disk = f->buffer.data();
  std::uint8_t* clear = disk + p;
  auto* dst = static_cast<std::uint8_t*>(out);
  sqlite3_int64 pos = off;
  const sqlite3_int64 end = off + amt;
  PageVersions& v = f->versions;
  while (pos < end) {
    const sqlite3_int64 pageStart = pos - pos % p;
    const auto number = static_cast<std::uint64_t>(pageStart / p) + 1;
    if (number > 1 && v.kept && !v.known && !v.dirty)
      if (int rc = knowVersions(f); rc != SQLITE_OK) return rc;
    // Past the last page the tail begins: no page of SQLite's.
    const bool past = v.kept && v.known && number > v.tags.size();
    int rc = past ? SQLITE_IOERR_SHORT_READ : rawRead(f, disk, static_cast<int>(p), pageStart);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      // A page missing, or cut short, holds no records: read as nothing, never as data.
      std::memset(dst + (pos - off), 0, static_cast<std::size_t>(end - pos));
      return SQLITE_IOERR_SHORT_READ;
    }
    if (rc != SQLITE_OK) return rc;
    if (pageStart == 0 && f->firstStored.size() == p &&
        std::memcmp(disk, f->firstStored.data(), p) == 0) {
      std::memcpy(clear, f->firstClear.data(), p);
    } else if (number == 1) {
      if (rc = openFirst(f, disk, clear); rc != SQLITE_OK) return rc;
    } else if (!isCurrent(f, number, disk) || !unseal(*f->shared, {false, number}, disk, clear)) {
      return SQLITE_IOERR_DATA;
    }
    const sqlite3_int64 stop = std::min<sqlite3_int64>(end, pageStart + p);
    std::memcpy(dst + (pos - off), clear + (pos - pageStart), static_cast<std::size_t>(stop - pos));
    pos = stop;
  }
  return SQLITE_OK;
}

int dbWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  learnPageSize(f);
  std::uint32_t& p = f->shared->pageSize;
  // A new file learns its page size from its first write (SQLite may write later pages first).
  if (!p && isPageSize(static_cast<std::uint32_t>(amt)) && off % amt == 0)
    p = static_cast<std::uint32_t>(amt);
  if (!p || static_cast<std::uint32_t>(amt) != p || off % p != 0) return SQLITE_IOERR_WRITE;
  const auto* clear = static_cast<const std::uint8_t*>(in);
  // Without room for the cipher a page cannot be protected: refuse rather than write it plain.
  if (off == 0 && clear[20] < kReserve) return SQLITE_IOERR_WRITE;
  if (int rc = beforeWrite(f, off + amt); rc != SQLITE_OK) return rc;
  f->buffer.resize(p);
  const auto number = static_cast<std::uint64_t>(off / p) + 1;
  seal(*f->shared, {false, number}, clear, f->buffer.data());
  if (off == 0) f->firstStored.clear();  // opened anew at its next read
  if (int rc = rawWrite(f, f->buffer.data(), amt, off); rc != SQLITE_OK) return rc;
  noteWritten(f, number, f->buffer.data());
  return SQLITE_OK;
}

// SQLite's size of the file ends before the tail; a truncation drops the tail with the pages.
int dbFileSize(sqlite3_file* file, sqlite3_int64* size) {
  CryptFile* f = self(file);
  sqlite3_int64 physical = 0;
  if (int rc = rawSize(f, &physical); rc != SQLITE_OK) return rc;
  learnPageSize(f);
  *size = pagesEnd(f, physical);
  return SQLITE_OK;
}
int dbTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return truncatePages(self(file), size);
}
// The tail is written when a change is synced, before SQLite ends the change by removing its
// journal, or else when the change lets its lock go.
int dbSync(sqlite3_file* file, int flags) {
  CryptFile* f = self(file);
  if (int rc = storeVersions(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xSync(f->inner, flags);
}
int dbUnlock(sqlite3_file* file, int level) {
  CryptFile* f = self(file);
  const int stored = level <= SQLITE_LOCK_SHARED ? storeVersions(f) : SQLITE_OK;
  const int rc = f->inner->pMethods->xUnlock(f->inner, level);
  if (rc == SQLITE_OK) f->lock = level;
  return stored != SQLITE_OK ? stored : rc;
}
int dbLock(sqlite3_file* file, int level) {
  CryptFile* f = self(file);
  const int rc = f->inner->pMethods->xLock(f->inner, level);
  if (rc == SQLITE_OK) f->lock = level;
  return rc;
}

#define FORWARD(name, params, args)       \
  int name params {                       \
    sqlite3_file* in = self(file)->inner; \
    return in->pMethods->name args;       \
  }
FORWARD(xTruncate, (sqlite3_file * file, sqlite3_int64 size), (in, size))
FORWARD(xSync, (sqlite3_file * file, int flags), (in, flags))
FORWARD(xFileSize, (sqlite3_file * file, sqlite3_int64* size), (in, size))
FORWARD(xLock, (sqlite3_file * file, int level), (in, level))
FORWARD(xUnlock, (sqlite3_file * file, int level), (in, level))
FORWARD(xCheckReservedLock, (sqlite3_file * file, int* out), (in, out))
FORWARD(xFileControl, (sqlite3_file * file, int op, void* arg), (in, op, arg))
FORWARD(xSectorSize, (sqlite3_file * file), (in))
FORWARD(xDeviceCharacteristics, (sqlite3_file * file), (in))
#undef FORWARD

// Version 1: no shared memory (so no write-ahead log) and no memory mapping, which would read
// the file around these methods.
// clang-format off
const sqlite3_io_methods dbMethods = {
    1,     xClose,        dbRead,      dbWrite,      dbTruncate, dbSync, dbFileSize, dbLock, dbUnlock,
    xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr, nullptr,     nullptr,     nullptr,      nullptr,   nullptr};
const sqlite3_io_methods journalMethods = {
    1,     xClose,        journalRead, journalWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
    xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr, nullptr,     nullptr,     nullptr,      nullptr,   nullptr};
const sqlite3_io_methods temporaryMethods = {
    1,     xClose,        temporaryRead, temporaryWrite, xTruncate, xSync, xFileSize, xLock,
    xUnlock, xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr, nullptr,     nullptr,     nullptr,      nullptr,   nullptr};
// clang-format on

enum class Kind { Database, Journal, Temporary };

int wrap(sqlite3_file* file, const char* name, int flags, int* outFlags,
         std::shared_ptr<Shared> shared, Kind kind) {
  auto* f = new (file) CryptFile;
  const bool journal = kind == Kind::Journal;
  f->journal = journal;
  f->shared = std::move(shared);
  f->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + innerOffset());
  f->inner->pMethods = nullptr;
  int rc = real->xOpen(real, name, f->inner, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->inner->pMethods) f->inner->pMethods->xClose(f->inner);
    f->~CryptFile();
    file->pMethods = nullptr;
    return rc;
  }
  sqlite3_int64 size = 0;
  f->checkWhole = journal && rawSize(f, &size) == SQLITE_OK && size > 0;
  f->temporary = kind == Kind::Temporary;
  if (f->temporary) newTemporaryNonce(f);
  file->pMethods = journal ? &journalMethods : f->temporary ? &temporaryMethods : &dbMethods;
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  // A file SQLite names itself is a temporary one of this process: always encrypted, since
  // which tables' values it will hold is not known when it is made.
  if (!name) return wrap(file, name, flags, outFlags, nullptr, Kind::Temporary);
  if (flags & SQLITE_OPEN_MAIN_DB) {
    const std::string path = canonical(name);
    if (auto shared = sharedFor(path)) {
      if (int rc = wrap(file, name, flags, outFlags, shared, Kind::Database); rc != SQLITE_OK)
        return rc;
      CryptFile* f = self(file);
      std::uint8_t h[kHead];
      sqlite3_int64 size = 0;
      const int rc = rawRead(f, h, kHead, 0);
      const bool ours =
          rc == SQLITE_OK
              ? isProtectedHeader(h) && std::memcmp(h, shared->salt, kSaltBytes) == 0
              : rawSize(f, &size) == SQLITE_OK && size == 0;
      if (ours) {
        // Known before anything is read: a hot journal is played back before the file is.
        if (rc == SQLITE_OK) shared->pageSize = pageSizeOf(h);
        addOpen(path, shared);
        return SQLITE_OK;
      }
      // The key was for another file at this place (replaced meanwhile): open it as it is.
      xClose(file);
    }
  } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
    if (auto shared = openShared(canonical(sqlite3_filename_database(name))))
      return wrap(file, name, flags, outFlags, shared, Kind::Journal);
  }
  return real->xOpen(real, name, file, flags, outFlags);
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
  return real->xDelete(real, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real->xAccess(real, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real->xFullPathname(real, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
  return real->xDlOpen(real, name);
}
void xDlError(sqlite3_vfs*, int n, char* out) {
  real->xDlError(real, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return real->xDlSym(real, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) {
  real->xDlClose(real, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
  return real->xRandomness(real, n, out);
}
int xSleep(sqlite3_vfs*, int us) {
  return real->xSleep(real, us);
}
int xCurrentTime(sqlite3_vfs*, double* out) {
  return real->xCurrentTime(real, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  return real->xGetLastError ? real->xGetLastError(real, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return real->xCurrentTimeInt64(real, out);
}

}  // namespace

bool installVfs() {
  static const bool done = [] {
    if (sodium_init() < 0) return false;
    real = sqlite3_vfs_find(nullptr);
    if (!real) return false;
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(innerOffset()) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    vfs.xAccess = xAccess;
    vfs.xFullPathname = xFullPathname;
    vfs.xDlOpen = xDlOpen;
    vfs.xDlError = xDlError;
    vfs.xDlSym = xDlSym;
    vfs.xDlClose = xDlClose;
    vfs.xRandomness = xRandomness;
    vfs.xSleep = xSleep;
    vfs.xCurrentTime = xCurrentTime;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  return done;
}

}  // namespace engine::crypt
