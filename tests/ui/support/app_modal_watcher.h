// Test helper: while alive, watches for application-modal message boxes, records what each
// shows and the application's state while it is up, then presses its OK (accept).
// User-interface thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  bool applicationModal = false;
};

class ModalWatcher {
 public:
  // `whileUp` runs while each box is showing, before it is answered.
  explicit ModalWatcher(std::function<void()> whileUp = {});
  ~ModalWatcher();
  const std::vector<SeenBox>& boxes() const { return boxes_; }

 private:
  void poll();

  QTimer timer_;
  std::function<void()> whileUp_;
  std::vector<SeenBox> boxes_;
};
