// ALTER TABLE file SET PASSWORD / DROP PASSWORD on a local database: the table file is written
// anew (encrypted under a fresh salt, or plain) beside the old one and then renamed over it,
// so a crash leaves either the old file or the new one, never a mix. Single-threaded.
#pragma once

#include "engine/local/local_database.h"
#include "engine/sql/dialect.h"

namespace engine {

// Runs the protection change `plan` asks for on its target file (attached and pinned by
// `bound`, so the session already holds the current password of a protected file). On success
// the file is detached, and a new password joins the session's passwords. Fails with
// recordLocked when another statement or connection uses the file or a record of it is locked
// (by any running copy), ioError when the new file
// cannot be written or put in place (the old one then stays as it was).
Code changeProtection(LocalDatabase& db, const sql::Plan& plan, const Bound& bound);

}  // namespace engine
