// Test helper: polls for the active modal message box and answers it.
#include "app_modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>

ModalWatcher::ModalWatcher(std::function<void()> whileUp) : whileUp_(std::move(whileUp)) {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start();
}

ModalWatcher::~ModalWatcher() {
  timer_.stop();
}

void ModalWatcher::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // The property marks a box as seen, so a box still up on the next 5 ms tick, or one another
  // watcher already took, is not recorded twice.
  if (!box || !box->isVisible() || box->property("seenByWatcher").toBool()) return;
  box->setProperty("seenByWatcher", true);
  SeenBox seen;
  seen.caption = box->windowTitle();
  seen.text = box->text();
  seen.icon = box->icon();
  // Mnemonic ampersands are dropped, so "&OK" is recorded as "OK".
  for (QAbstractButton* b : box->buttons()) seen.buttons << b->text().remove(u'&');
  seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
  boxes_.push_back(seen);
  // Runs before accept, while the box is still modal.
  if (whileUp_) whileUp_();
  box->accept();
}
