// The sample tables of the built-in alias: grabli.db (phones) and the related makers.db,
// shops.db and sales.db, made from scripts kept beside the engine's sources (compiled in).
// Single-threaded.
#pragma once

#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace engine {

class LocalDatabase;

struct SampleTable {
  std::string_view file;    // "grabli.db"
  std::string_view script;  // the statements that make it, in the local dialect
};

// The sample tables in the order they are made.
const std::vector<SampleTable>& sampleTables();
// The script that makes grabli.db, in the local dialect.
std::string_view sampleScript();
// Makes each sample table in the database's directory unless a file of that name is there
// already: nothing present is ever overwritten. A failed table leaves no file behind.
Code seedSampleTable(LocalDatabase& db);

}  // namespace engine
