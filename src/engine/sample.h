// The sample table grabli.db of the built-in alias, made from the script kept beside the
// engine's sources (compiled in). Single-threaded.
#pragma once

#include <string_view>

#include "engine/engine.h"

namespace engine {

class LocalDatabase;

// The script that makes grabli.db, in the local dialect.
std::string_view sampleScript();
// Makes grabli.db in the database's directory unless a file of that name is there already.
// A failed seeding leaves no file behind.
Code seedSampleTable(LocalDatabase& db);

}  // namespace engine
