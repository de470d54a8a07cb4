// The mouse cursors of engine work, as the session reports it: the hourglass around the engine
// start, and the SQL wait cursor while engine calls keep coming (until 50 ms pass without one).
// Changes only the application's override cursor. User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "data/Prompts.h"

class SqlWaitCursor : public TWaitCursor {
 public:
  SqlWaitCursor();
  void startBegins() override;
  void startEnds() override;
  void sqlCallStarted() override;
  void sqlCallsStopped() override;

  // The cursor this class shows now: Qt::ArrowCursor when none.
  Qt::CursorShape shown() const;

 private:
  void show(Qt::CursorShape shape);
  void restore();

  QTimer timer_;
  QElapsedTimer sinceLastCall_;
  bool overriding_ = false;
  bool startShown_ = false;
};
