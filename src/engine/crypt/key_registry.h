// The VFS's key registry: the keys registered for file paths (vfs.h: registerKey and the rest),
// and the protected files open now, each connection's own, so that a journal finds its
// database's key and page size, and a second connection to an open file its key. Private to
// crypt/; a mutex guards it: any thread.
#pragma once

#include <memory>
#include <string>

#include "engine/crypt/page_cipher.h"

namespace engine::crypt {

// A path as the registry knows it: made absolute and its links resolved where it exists.
std::string canonical(const std::string& path);
// The key for a new connection to `path`: the registered one, else that of a connection that
// has the file open already (its password may have left the session meanwhile: a table open
// stays usable, a record's edit included). Null for a plain file.
std::shared_ptr<Shared> sharedFor(const std::string& path);
// A live one of the connections that have the database `path` open; null when none.
std::shared_ptr<Shared> openShared(const std::string& path);
// A connection opened the protected file `path` with `shared`, or closed its file.
void addOpen(const std::string& path, std::shared_ptr<Shared> shared);
void removeOpen(const std::shared_ptr<Shared>& shared);

}  // namespace engine::crypt
