// Running processes as the engine tells them apart: an id and a start (the boot and the start
// time the system keeps in /proc), so a later process that reuses an id is never taken for an
// earlier one. Record locks name their holder so, and files being written name their writer.
// Single-threaded, like the whole engine.
#pragma once

#include <string>

namespace engine::processes {

struct Identity {
  long pid = 0;
  std::string started;  // "boot/ticks"; empty where the system keeps no /proc
};

// This process (a child made by fork is a process of its own).
const Identity& self();
// Whether the process `pid` that started at `started` still runs (not a zombie); an empty
// `started` matches any process of that id.
bool isAlive(long pid, const std::string& started);
// The boot part of a start: a start read back from elsewhere is "bootId()/ticks".
const std::string& bootId();

}  // namespace engine::processes
