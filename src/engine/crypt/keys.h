// The session's table passwords and the keys derived from them, and how a protected table file
// is unlocked for the encrypting VFS (vfs.h). Passwords and keys live in guarded memory
// and are zeroed when removed; no password or key is ever put in an error entry.
// Single-threaded, like the whole engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypt/vfs.h"
#include "engine/engine.h"

namespace engine {

class Keyring {
 public:
  Keyring() = default;
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // Passwords as the session gives them; an empty one and a repeated one are ignored.
  void add(std::string_view password);
  // A removed password and its keys are zeroed; a table open now stays open, one opened
  // later needs a password again.
  void remove(std::string_view password);
  void clear();

  // For the file at `path`: ok when it is plain, or protected and one of the passwords opens it
  // (its key is then registered with the VFS); needPassword when none does, and then every
  // password that has opened no file yet is dropped (a wrong one is not tried again at every
  // later open); tableDamaged when its clear header is damaged.
  Code unlock(const std::string& path);
  // The key of `password` for a salt, derived once and kept while the password is held (it is
  // the password of a file being protected, so it counts as one that opened a file).
  // False when the key cannot be derived (out of memory).
  bool keyFor(std::string_view password, const std::uint8_t* salt, crypt::Secret& out);

  // Called before a key is derived: that takes a second or more, and the session shows its
  // wait cursor meanwhile, as for a server call (see Engine::setCallStarted).
  std::function<void()> deriving;

 private:
  struct Derived {
    std::uint8_t salt[crypt::kSaltBytes];
    crypt::Secret key;
  };
  struct Held {
    crypt::Secret password;
    std::vector<Derived> keys;
    bool opened = false;  // it has opened a file (or protected one)
  };
  Held* find(std::string_view password);
  static void forget(Held& held);
  const crypt::Secret* derived(Held& held, const std::uint8_t* salt);

  std::vector<Held> held_;
};

}  // namespace engine
