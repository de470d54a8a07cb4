// The encrypting VFS and its key registry (see vfs.h for the file layout). SQLite reads
// and writes a database file in whole pages, apart from a few header reads, which are served
// from the decrypted page 1; a rollback journal holds each page image as one write of exactly a
// page at an offset four bytes past an eight-byte boundary, which is how its images are told
// from its headers and record numbers (those stay in the clear: they hold no cell values).
#include "engine/crypt/vfs.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace engine::crypt {
namespace {

constexpr char kVfsName[] = "tarvelin-crypt";
constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
constexpr int kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kSealed = kNonce + kTag;  // nonce and tag at the very end of every page
// Page 1 only: [P-64, P-56) a checksum of the clear header, [P-56, P-40) the key check.
constexpr int kCheckSum = 8;
constexpr int kKeyCheck = 16;
constexpr int kHead = 24;  // salt and SQLite's header bytes 16..23, in the clear on page 1
static_assert(kSealed + kCheckSum + kKeyCheck == kReserve);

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

std::string canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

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

void le64(std::uint64_t v, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What a protected file and its journal share: the key, the salt and the page size.
struct Shared {
  std::string path;
  Secret key;
  std::uint8_t salt[kSaltBytes] = {};
  std::uint32_t pageSize = 0;
};

// Page `pgno` of a database file, or (journal) the page image at byte `offset` of its journal.
struct Place {
  bool journal;
  std::uint64_t number;
};

// What a page's tag covers besides its sealed bytes, from the page as stored: its number, a
// mark for the journal's copies, and for page 1 the header and check bytes kept in the clear.
// Returns the length written to `ad`.
constexpr std::size_t kAdBytes = 8 + kHead + kCheckSum + kKeyCheck + 1;
std::size_t boundData(const Shared& s, Place at, const std::uint8_t* stored, std::uint8_t* ad) {
  std::size_t adLen = 8;
  le64(at.number, ad);
  if (at.journal) {
    ad[adLen++] = 'j';
  } else if (at.number == 1) {
    std::memcpy(ad + adLen, stored, kHead);
    adLen += kHead;
    std::memcpy(ad + adLen, stored + s.pageSize - kReserve, kCheckSum + kKeyCheck);
    adLen += kCheckSum + kKeyCheck;
  }
  return adLen;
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
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
          out + from, nullptr, in + from, to - from, in + p - kTag, ad, adLen,
          in + p - kSealed, s.key.data()) != 0)
    return false;
  if (first) {
    std::memcpy(out, kMagic, kSaltBytes);
    std::memcpy(out + kSaltBytes, in + kSaltBytes, kHead - kSaltBytes);
  }
  std::memcpy(out + to, in + to, p - to);
  return true;
}

// ---- the registry ----------------------------------------------------------------------------

struct Entry {
  std::uint8_t salt[kSaltBytes];
  Secret key;
};

std::mutex mutex;
std::map<std::string, Entry>& keys() {
  static auto* m = new std::map<std::string, Entry>;  // lives to process end: files may outlive
  return *m;                                          // every engine object
}
// Protected files now open, each connection's own, so a journal finds its database's key and
// page size while any connection has the file open (several may: a record's edit opens one of
// its own beside the statement's).
std::map<std::string, std::vector<std::weak_ptr<Shared>>>& openFiles() {
  static auto* m = new std::map<std::string, std::vector<std::weak_ptr<Shared>>>;
  return *m;
}

// A live one of the connections that have `path` open; null when none. Under the mutex.
std::shared_ptr<Shared> openShared(const std::string& path) {
  auto it = openFiles().find(path);
  if (it == openFiles().end()) return nullptr;
  for (const auto& w : it->second)
    if (auto s = w.lock()) return s;
  return nullptr;
}

// ---- the VFS ---------------------------------------------------------------------------------

sqlite3_vfs vfs;
sqlite3_vfs* real = nullptr;

struct CryptFile {
  sqlite3_file base;
  bool journal = false;
  std::shared_ptr<Shared> shared;
  sqlite3_file* inner = nullptr;
  std::vector<std::uint8_t> buffer;  // one page, for sealing and opening
};

constexpr std::size_t innerOffset() {
  return (sizeof(CryptFile) + 15) & ~std::size_t(15);
}

CryptFile* self(sqlite3_file* f) {
  return reinterpret_cast<CryptFile*>(f);
}
int rawRead(CryptFile* f, void* buf, int amt, sqlite3_int64 off) {
  return f->inner->pMethods->xRead(f->inner, buf, amt, off);
}
int rawWrite(CryptFile* f, const void* buf, int amt, sqlite3_int64 off) {
  return f->inner->pMethods->xWrite(f->inner, buf, amt, off);
}

int xClose(sqlite3_file* file) {
  CryptFile* f = self(file);
  int rc = f->inner->pMethods ? f->inner->pMethods->xClose(f->inner) : SQLITE_OK;
  if (!f->journal && f->shared) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = openFiles().find(f->shared->path);
    if (it != openFiles().end()) {
      auto& list = it->second;
      std::erase_if(list, [&](const std::weak_ptr<Shared>& w) {
        auto s = w.lock();
        return !s || s == f->shared;
      });
      if (list.empty()) openFiles().erase(it);
    }
  }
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
  while (pos < end) {
    const sqlite3_int64 pageStart = pos - pos % p;
    int rc = rawRead(f, disk, static_cast<int>(p), pageStart);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      // A page missing, or cut short, holds no records: read as nothing, never as data.
      std::memset(dst + (pos - off), 0, static_cast<std::size_t>(end - pos));
      return SQLITE_IOERR_SHORT_READ;
    }
    if (rc != SQLITE_OK) return rc;
    if (!unseal(*f->shared, {false, static_cast<std::uint64_t>(pageStart / p) + 1}, disk, clear))
      return SQLITE_IOERR_DATA;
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
  f->buffer.resize(p);
  seal(*f->shared, {false, static_cast<std::uint64_t>(off / p) + 1}, clear, f->buffer.data());
  return rawWrite(f, f->buffer.data(), amt, off);
}

bool isPageImage(const CryptFile* f, int amt, sqlite3_int64 off) {
  return f->shared->pageSize && static_cast<std::uint32_t>(amt) == f->shared->pageSize &&
         off % 8 == 4;
}

int journalRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  int rc = rawRead(f, out, amt, off);
  if (rc != SQLITE_OK || !isPageImage(f, amt, off)) return rc;
  f->buffer.resize(static_cast<std::size_t>(amt));
  std::memcpy(f->buffer.data(), out, static_cast<std::size_t>(amt));
  if (!unseal(*f->shared, {true, static_cast<std::uint64_t>(off)}, f->buffer.data(),
            static_cast<std::uint8_t*>(out)))
    return SQLITE_IOERR_DATA;
  return SQLITE_OK;
}

int journalWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  if (!isPageImage(f, amt, off)) return rawWrite(f, in, amt, off);
  f->buffer.resize(static_cast<std::size_t>(amt));
  seal(*f->shared, {true, static_cast<std::uint64_t>(off)}, static_cast<const std::uint8_t*>(in),
       f->buffer.data());
  return rawWrite(f, f->buffer.data(), amt, off);
}

#define FORWARD(name, params, args)                      \
  int name params {                                      \
    sqlite3_file* in = self(file)->inner;                \
    return in->pMethods->name args;                      \
  }
FORWARD(xTruncate, (sqlite3_file * file, sqlite3_int64 size), (in, size))
FORWARD(xSync, (sqlite3_file * file, int flags), (in, flags))
FORWARD(xFileSize, (sqlite3_file * file, sqlite3_int64 * size), (in, size))
FORWARD(xLock, (sqlite3_file * file, int level), (in, level))
FORWARD(xUnlock, (sqlite3_file * file, int level), (in, level))
FORWARD(xCheckReservedLock, (sqlite3_file * file, int* out), (in, out))
FORWARD(xFileControl, (sqlite3_file * file, int op, void* arg), (in, op, arg))
FORWARD(xSectorSize, (sqlite3_file * file), (in))
FORWARD(xDeviceCharacteristics, (sqlite3_file * file), (in))
#undef FORWARD

// Version 1: no shared memory (so no write-ahead log) and no memory mapping, which would read
// the file around these methods.
const sqlite3_io_methods dbMethods = {
    1,     xClose,        dbRead,      dbWrite,      xTruncate, xSync, xFileSize, xLock, xUnlock,
    xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr, nullptr,     nullptr,     nullptr,      nullptr,   nullptr};
const sqlite3_io_methods journalMethods = {
    1,     xClose,        journalRead, journalWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
    xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr, nullptr,     nullptr,     nullptr,      nullptr,   nullptr};

// The key for a new connection to `path`: the registered one, else that of a connection that
// has the file open already (its password may have left the session meanwhile: a table open
// stays usable, a record's edit included). Null for a plain file.
std::shared_ptr<Shared> sharedFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  auto s = std::make_shared<Shared>();
  s->path = path;
  if (auto it = keys().find(path); it != keys().end()) {
    s->key = Secret(it->second.key.data(), it->second.key.size());
    std::memcpy(s->salt, it->second.salt, kSaltBytes);
  } else if (auto open = openShared(path)) {
    s->key = Secret(open->key.data(), open->key.size());
    std::memcpy(s->salt, open->salt, kSaltBytes);
  } else {
    return nullptr;
  }
  return s;
}

int wrap(sqlite3_file* file, const char* name, int flags, int* outFlags,
         std::shared_ptr<Shared> shared, bool journal) {
  auto* f = new (file) CryptFile;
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
  file->pMethods = journal ? &journalMethods : &dbMethods;
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
    const std::string path = canonical(name);
    if (auto shared = sharedFor(path)) {
      if (int rc = wrap(file, name, flags, outFlags, shared, false); rc != SQLITE_OK) return rc;
      CryptFile* f = self(file);
      std::uint8_t h[kHead];
      sqlite3_int64 size = 0;
      const int rc = rawRead(f, h, kHead, 0);
      const bool ours = rc == SQLITE_OK ? isProtectedHeader(h) &&
                                              std::memcmp(h, shared->salt, kSaltBytes) == 0
                                        : f->inner->pMethods->xFileSize(f->inner, &size) ==
                                                  SQLITE_OK &&
                                              size == 0;
      if (ours) {
        // Known before anything is read: a hot journal is played back before the file is.
        if (rc == SQLITE_OK) shared->pageSize = pageSizeOf(h);
        std::lock_guard<std::mutex> lock(mutex);
        openFiles()[path].push_back(shared);
        return SQLITE_OK;
      }
      // The key was for another file at this place (replaced meanwhile): open it as it is.
      xClose(file);
    }
  } else if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL)) {
    std::shared_ptr<Shared> shared;
    {
      std::lock_guard<std::mutex> lock(mutex);
      shared = openShared(canonical(sqlite3_filename_database(name)));
    }
    if (shared) return wrap(file, name, flags, outFlags, shared, true);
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

Secret::Secret(std::size_t size) : data_(static_cast<unsigned char*>(sodium_malloc(size))) {
  if (!data_) throw std::bad_alloc();
  size_ = size;
  sodium_memzero(data_, size_);
}

Secret::Secret(const void* data, std::size_t size) : Secret(size) {
  std::memcpy(data_, data, size);
}

Secret::~Secret() {
  if (data_) sodium_free(data_);  // zeroes the memory first
}

Secret::Secret(Secret&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

Secret& Secret::operator=(Secret&& o) noexcept {
  if (this != &o) {
    if (data_) sodium_free(data_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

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

FileHeader readHeader(const std::string& path) {
  FileHeader out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return out;
  std::uint8_t h[kHead];
  const bool whole = std::fread(h, 1, kHead, file) == kHead;
  std::fclose(file);
  if (!whole || !isProtectedHeader(h)) return out;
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return KeyFit::Damaged;
  const bool whole = std::fread(page.data(), 1, page.size(), file) == page.size();
  std::fclose(file);
  if (!whole) return KeyFit::Damaged;
  const std::uint32_t p = h.pageSize;
  std::uint8_t sum[kCheckSum], check[kKeyCheck];
  headerSum(page.data(), p, sum);
  if (sodium_memcmp(sum, page.data() + p - kReserve, kCheckSum) != 0) return KeyFit::Damaged;
  keyCheck(key, check);
  return sodium_memcmp(check, page.data() + p - kSealed - kKeyCheck, kKeyCheck) == 0
             ? KeyFit::Fits
             : KeyFit::Wrong;
}

void registerKey(const std::string& path, const std::uint8_t* salt, const Secret& key) {
  std::lock_guard<std::mutex> lock(mutex);
  Entry& e = keys()[canonical(path)];
  std::memcpy(e.salt, salt, kSaltBytes);
  e.key = Secret(key.data(), key.size());
}

void forgetKey(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  keys().erase(canonical(path));
}

void forgetKeyEverywhere(const Secret& key) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = keys().begin(); it != keys().end();) {
    const Secret& k = it->second.key;
    const bool same =
        k.size() == key.size() && sodium_memcmp(k.data(), key.data(), key.size()) == 0;
    it = same ? keys().erase(it) : std::next(it);
  }
}

}  // namespace engine::crypt
