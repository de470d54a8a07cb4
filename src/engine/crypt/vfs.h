// The crypt/ part's main header: encrypted table files. A SQLite VFS of the engine's own,
// installed as the process's default so that every connection that opens a table file (the
// engine's own, a record lock's, a statement's, the copy worker's) goes through it. A plain file
// passes straight through to the system's VFS; a protected file, and its rollback journal, is
// encrypted and authenticated page by page with XChaCha20-Poly1305 under a key the engine
// registered for the file's path. The key comes from the password by Argon2id with the salt
// kept in the file. Implemented by vfs.cpp (the VFS's file methods), journal.cpp (the journal's),
// page_cipher.cpp (the pages' cipher, the clear header, deriving and checking a key) and
// key_registry.cpp (the keys by path, the files open now, guarded memory).
//
// What it must not do: the VFS never sees a password, only keys in guarded memory that the
// session's keyring (keys.h) registers for a path; deriveKey turns a password into a key and
// keeps nothing of it. No key is ever put on disk: page 1 keeps only a check of it, a hash that
// does not give it back. It knows nothing of tables or statements, only files and their pages.
// Any thread (a mutex guards the registry; the copy worker's connection reads through the VFS),
// though the engine's own calls come from one.
//
// A protected file on disk: every page keeps its last 64 reserved bytes for the cipher. Page 1
// starts with the 16-byte salt where SQLite's magic text stands (so other SQLite tools refuse
// the file as not a database), then SQLite's own header bytes 16..23 in the clear (page size,
// reserved bytes). The rest of each page is ciphertext; the page's number is bound in. After
// the last page the file keeps every page's version, so that a page put back from an older copy
// of the file is told from the current one (page_versions.h). The
// rollback journal's page images are sealed the same way, bound to the page they restore and
// to the journal's identity, and its headers are tagged; a crash's journal that fails is damage
// and is never played back (journal.cpp). SQLite's temporary files, which hold copies of any
// table's values, are encrypted under a random key of the run (temp_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::crypt {

inline constexpr int kSaltBytes = 16;
inline constexpr int kKeyBytes = 32;
// Reserved bytes a protected file needs at the end of every page.
inline constexpr int kReserve = 64;

// Installs the VFS as the default (once per process). False when libsodium or SQLite refuse.
bool installVfs();

// A key in guarded memory (libsodium's allocator: zeroed when freed, never swapped where the
// system allows). Move-only.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t size);
  Secret(const void* data, std::size_t size);
  ~Secret();
  Secret(Secret&& o) noexcept;
  Secret& operator=(Secret&& o) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// What the first bytes of a table file say.
struct FileHeader {
  bool isProtected = false;
  std::uint8_t salt[kSaltBytes] = {};
  std::uint32_t pageSize = 0;
};
// Reads the header of the file at `path`; a missing, short or plain file is not protected, nor
// is a link or anything but a regular file (never opened: a FIFO would block the read).
FileHeader readHeader(const std::string& path);

// Derives the key of `password` for a file's salt (Argon2id). False when out of memory.
bool deriveKey(std::string_view password, const std::uint8_t* salt, Secret& key);
// How a key fits the protected file at `path`.
enum class KeyFit { Fits, Wrong, Damaged };
KeyFit checkKey(const std::string& path, const Secret& key);

// Registers the key the VFS uses for the file at `path` (absolute) while its salt is `salt`; a
// file whose salt differs is not decrypted with it. An empty file opened under a registered
// path becomes a protected file with that salt (a new file being written).
void registerKey(const std::string& path, const std::uint8_t* salt, const Secret& key);
void forgetKey(const std::string& path);
// Forgets every registration of `key` (its password left the session); files open now keep
// their own copy, a file opened later needs the password again.
void forgetKeyEverywhere(const Secret& key);

}  // namespace engine::crypt
