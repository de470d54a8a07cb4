// The VFS's key registry (key_registry.h), and the guarded memory keys live in (vfs.h: Secret).
// Registered keys are copies the registry owns, zeroed when they go; nothing here is written
// to disk.
#include "engine/crypt/key_registry.h"

#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace engine::crypt {
namespace {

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
std::shared_ptr<Shared> openSharedLocked(const std::string& path) {
  auto it = openFiles().find(path);
  if (it == openFiles().end()) return nullptr;
  for (const auto& w : it->second)
    if (auto s = w.lock()) return s;
  return nullptr;
}

}  // namespace

std::string canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

std::shared_ptr<Shared> sharedFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  auto s = std::make_shared<Shared>();
  s->path = path;
  if (auto it = keys().find(path); it != keys().end()) {
    s->key = Secret(it->second.key.data(), it->second.key.size());
    std::memcpy(s->salt, it->second.salt, kSaltBytes);
  } else if (auto open = openSharedLocked(path)) {
    s->key = Secret(open->key.data(), open->key.size());
    std::memcpy(s->salt, open->salt, kSaltBytes);
  } else {
    return nullptr;
  }
  return s;
}

std::shared_ptr<Shared> openShared(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  return openSharedLocked(path);
}

void addOpen(const std::string& path, std::shared_ptr<Shared> shared) {
  std::lock_guard<std::mutex> lock(mutex);
  openFiles()[path].push_back(std::move(shared));
}

void removeOpen(const std::shared_ptr<Shared>& shared) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = openFiles().find(shared->path);
  if (it == openFiles().end()) return;
  auto& list = it->second;
  std::erase_if(list, [&](const std::weak_ptr<Shared>& w) {
    auto s = w.lock();
    return !s || s == shared;
  });
  if (list.empty()) openFiles().erase(it);
}

namespace {
// libsodium's guarded memory needs the library set up first; a password can reach the session
// before any database is open (and so before the VFS is installed).
unsigned char* guardedAlloc(std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  return ready ? static_cast<unsigned char*>(sodium_malloc(size)) : nullptr;
}
}  // namespace

Secret::Secret(std::size_t size) : data_(guardedAlloc(size)) {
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
