// Table passwords: each is kept with the keys Argon2id derived from it, one per file salt, so a
// file attached again (after an older one made room) costs no second derivation.
#include "engine/crypt/keys.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace engine {

Keyring::Held* Keyring::find(std::string_view password) {
  for (Held& h : held_)
    if (h.password.size() == password.size() &&
        sodium_memcmp(h.password.data(), password.data(), password.size()) == 0)
      return &h;
  return nullptr;
}

void Keyring::add(std::string_view password) {
  if (password.empty() || find(password)) return;
  held_.push_back({crypt::Secret(password.data(), password.size()), {}});
}

Keyring::~Keyring() {
  clear();
}

// The keys a password unlocked leave the VFS too; Secret zeroes what it held.
void Keyring::forget(Held& held) {
  for (const Derived& d : held.keys) crypt::forgetKeyEverywhere(d.key);
}

void Keyring::remove(std::string_view password) {
  Held* h = find(password);
  if (!h) return;
  forget(*h);
  held_.erase(held_.begin() + (h - held_.data()));
}

void Keyring::clear() {
  for (Held& h : held_) forget(h);
  held_.clear();
}

const crypt::Secret* Keyring::derived(Held& held, const std::uint8_t* salt) {
  for (const Derived& d : held.keys)
    if (std::memcmp(d.salt, salt, crypt::kSaltBytes) == 0) return &d.key;
  Derived d;
  std::memcpy(d.salt, salt, crypt::kSaltBytes);
  const std::string_view pw(reinterpret_cast<const char*>(held.password.data()),
                            held.password.size());
  if (deriving) deriving();
  if (!crypt::deriveKey(pw, salt, d.key)) return nullptr;
  held.keys.push_back(std::move(d));
  return &held.keys.back().key;
}

bool Keyring::keyFor(std::string_view password, const std::uint8_t* salt, crypt::Secret& out) {
  add(password);
  Held* h = find(password);
  const crypt::Secret* key = h ? derived(*h, salt) : nullptr;
  if (!key) return false;
  h->opened = true;
  out = crypt::Secret(key->data(), key->size());
  return true;
}

Code Keyring::unlock(const std::string& path) {
  const crypt::FileHeader header = crypt::readHeader(path);
  if (!header.isProtected) return code::ok;
  // The clear header is checked first: damage there is no reason to ask for a password.
  if (crypt::checkKey(path, crypt::Secret(crypt::kKeyBytes)) == crypt::KeyFit::Damaged)
    return code::tableDamaged;
  for (Held& h : held_) {
    const crypt::Secret* key = derived(h, header.salt);
    if (!key || crypt::checkKey(path, *key) != crypt::KeyFit::Fits) continue;
    crypt::registerKey(path, header.salt, *key);
    h.opened = true;
    return code::ok;
  }
  for (std::size_t i = held_.size(); i-- > 0;)
    if (!held_[i].opened) {
      forget(held_[i]);
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  return code::needPassword;
}

}  // namespace engine
