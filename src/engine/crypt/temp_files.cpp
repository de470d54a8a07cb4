// SQLite's temporary files (crypt_file.h): the connection's private main database, where the
// copies of read-only results live, sorting, DISTINCT and grouping, statement journals. They
// hold cell values of protected tables as much as of any other, so every one is encrypted with
// XChaCha20 under a key made at random for this process (it never leaves its memory and dies
// with it) and a nonce of the file's own, at the stream position of each byte: SQLite reads and
// writes them at any offset and length. They are deleted as they are opened and never read by
// another process, so they need secrecy and no authentication. A region written again reuses
// its key stream: a disk that kept both versions would show how they differ; files deleted as
// they are made and written in place keep that to what a disk holds back of old blocks.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "engine/crypt/crypt_file.h"

namespace engine::crypt {
namespace {

constexpr std::uint64_t kBlock = 64;  // XChaCha20's block: its counter counts these

const Secret& processKey() {
  static const Secret* key = [] {
    auto* k = new Secret(crypto_stream_xchacha20_KEYBYTES);  // lives to process end, like files
    crypto_stream_xchacha20_keygen(k->data());
    return k;
  }();
  return *key;
}

// Encrypts or decrypts (the same) `len` bytes at stream position `pos` in place.
void crypt(const CryptFile* f, std::uint8_t* bytes, std::size_t len, std::uint64_t pos) {
  const Secret& key = processKey();
  if (const std::uint64_t skip = pos % kBlock; skip && len) {
    std::uint8_t stream[kBlock] = {};
    crypto_stream_xchacha20_xor_ic(stream, stream, kBlock, f->nonce, pos / kBlock, key.data());
    const std::size_t n = std::min<std::size_t>(len, kBlock - skip);
    for (std::size_t i = 0; i < n; ++i) bytes[i] ^= stream[skip + i];
    bytes += n;
    len -= n;
    pos += n;
  }
  if (len) crypto_stream_xchacha20_xor_ic(bytes, bytes, len, f->nonce, pos / kBlock, key.data());
}

}  // namespace

void newTemporaryNonce(CryptFile* f) {
  static_assert(sizeof f->nonce == crypto_stream_xchacha20_NONCEBYTES);
  processKey();
  randombytes_buf(f->nonce, sizeof f->nonce);
}

int temporaryRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  const int rc = rawRead(f, out, amt, off);
  sqlite3_int64 size = off + amt;
  // Past the end SQLite expects the zeros the system's read left there.
  if (rc == SQLITE_IOERR_SHORT_READ && rawSize(f, &size) != SQLITE_OK)
    return SQLITE_IOERR_READ;
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  const sqlite3_int64 have = std::clamp<sqlite3_int64>(size - off, 0, amt);
  crypt(f, static_cast<std::uint8_t*>(out), static_cast<std::size_t>(have),
        static_cast<std::uint64_t>(off));
  return rc;
}

int temporaryWrite(sqlite3_file* file, const void* in, int amt, sqlite3_int64 off) {
  CryptFile* f = self(file);
  f->buffer.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + amt);
  crypt(f, f->buffer.data(), f->buffer.size(), static_cast<std::uint64_t>(off));
  return rawWrite(f, f->buffer.data(), amt, off);
}

}  // namespace engine::crypt
