// Another running copy of the program for tests of what two copies do at once: a forked
// process with an engine of its own on alias STANDARD1 and a live result of `sql` open. Each
// ask() has it run `answer` on that result and report one character.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "engine/engine.h"

namespace enginetest {

class SecondRunProcess {
 public:
  using Answer = std::function<char(engine::Cursor&)>;
  // `password`, when given, is added to its session before the result opens.
  SecondRunProcess(const std::string& sql, Answer answer, const std::string& password = {});
  ~SecondRunProcess() { finish(); }
  SecondRunProcess(const SecondRunProcess&) = delete;
  SecondRunProcess& operator=(const SecondRunProcess&) = delete;

  char ask();     // 'X' when the process could not start its result or is gone
  bool finish();  // ends the process; true when it ran to its end without a failure

 private:
  pid_t child_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

}  // namespace enginetest
