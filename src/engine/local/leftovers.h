// Files the engine writes whole under a name of their own before they take their place (a table
// file whose password changes, a view): the name says which process writes it, so what a
// killed or crashed process left behind is told from a file being written now, and removed.
// Such a file may hold a table in the clear (the new file of DROP PASSWORD): the engine removes
// the leftovers of a directory when it opens it, before anything else.
// Single-threaded, like the whole engine.
#pragma once

#include <string>

namespace engine {

// The name to write `path` under before it takes its place: beside it, marked with this
// process's id and start. SQLite's journal of it is that name with "-journal".
std::string writingName(const std::string& path);

// Removes from `directory` every file written under such a name (its journal too) whose
// process has ended, and those of the older unmarked form ("name.db.tarvelin-new"). Files
// of processes that run are left alone; nothing is reported (a file that cannot be removed
// stays for the next try).
void removeLeftovers(const std::string& directory);

}  // namespace engine
