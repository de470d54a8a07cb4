// The engine's configuration: aliases read from an INI file (TARVELIN_ENGINE_CONFIG, else
// $XDG_CONFIG_HOME/tarvelin/engine.ini), or the built-in alias STANDARD1 when there is no file.
// Reads files only; creates nothing. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

namespace engine {

struct Alias {
  std::string name;
  std::string type;                 // "STANDARD" for a directory of table files
  std::string path;                 // the directory, absolute
  std::vector<std::string> params;  // every line of the section as NAME=value
  bool builtIn = false;             // the default STANDARD1, seeded with the sample table
};

// Reads the configuration. Fails with configMalformed and a context naming the line.
Code loadConfig(std::vector<Alias>& aliases, std::string& context);

std::string configFilePath();
std::string defaultDataDirectory();  // $XDG_DATA_HOME/tarvelin/STANDARD1

}  // namespace engine
