// Locked, wiped memory for a password on its way to the server (libsodium's guarded allocation).
#include <sodium.h>

#include <cstring>
#include <new>

#include "engine/engine.h"

namespace engine {

SecretText::SecretText(SecretText&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    clear();
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }
  return *this;
}

void SecretText::assign(const char* data, std::size_t size) {
  if (sodium_init() < 0) throw std::bad_alloc();
  auto* copy = static_cast<char*>(sodium_malloc(size + 1));
  if (!copy) throw std::bad_alloc();
  if (size) std::memcpy(copy, data, size);
  copy[size] = '\0';
  clear();
  data_ = copy;
  size_ = size;
}

void SecretText::clear() {
  if (data_) sodium_free(data_);  // zeroes the memory first
  data_ = nullptr;
  size_ = 0;
}

void SecretText::wipe(void* data, std::size_t size) {
  if (data && size) sodium_memzero(data, size);
}

}  // namespace engine
