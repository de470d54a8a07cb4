// The forked second running copy of second_run.h.
#include "support/second_run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace enginetest {
using namespace engine;

SecondRunProcess::SecondRunProcess(const std::string& sql, Answer answer,
                                   const std::string& password) {
  // One pipe carries a request byte to the child, the other its one-byte reply; if either cannot
  // be made, child_ stays -1 and every ask() gives 'X'.
  int ask[2], reply[2];
  if (pipe(ask) != 0) return;
  if (pipe(reply) != 0) {
    close(ask[0]);
    close(ask[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed hard
    close(ask[1]);
    close(reply[0]);
    Engine e;
    std::unique_ptr<Database> d;
    std::unique_ptr<Statement> s;
    std::unique_ptr<Cursor> cur;
    // Any failure before the result opens ends the child with 1, so ask() sees a closed pipe and
    // gives 'X', and finish() gives false.
    if (e.init() != code::ok || e.openDatabase("STANDARD1", "", d) != code::ok ||
        d->allocStatement(s) != code::ok)
      _exit(1);
    e.addPassword(password);
    s->setLiveRequest(true);
    if (s->prepare(sql) != code::ok || s->execute(cur) != code::ok) _exit(1);
    // Each byte read starts one run of `answer`; end of file, when finish() closes the request
    // pipe, ends the child with 0.
    for (;;) {
      char byte = 0;
      if (read(ask[0], &byte, 1) != 1) _exit(0);
      byte = answer(*cur);
      if (write(reply[1], &byte, 1) != 1) _exit(1);
    }
  }
  close(ask[0]);
  close(reply[1]);
  toChild_ = ask[1];
  fromChild_ = reply[0];
}

char SecondRunProcess::ask() {
  char byte = 'E';
  // The byte sent only starts the child's answer; a failed write or read gives 'X'.
  if (child_ <= 0 || write(toChild_, &byte, 1) != 1 || read(fromChild_, &byte, 1) != 1) return 'X';
  return byte;
}

bool SecondRunProcess::finish() {
  // Closing the request pipe before waitpid lets the child's read return 0 so that it exits; the
  // reset descriptors and child_ make a second call, as from the destructor, return false without
  // touching anything.
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  toChild_ = fromChild_ = -1;
  if (child_ <= 0) return false;
  int status = 0;
  const bool waited = waitpid(child_, &status, 0) == child_;
  child_ = -1;
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace enginetest
