// TForm: fixed-size window, first placement, first focus and keyboard focus order.
// User-interface thread only.
#include "forms/TForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

TForm::TForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    scale_ = screen->logicalDotsPerInch() / 96.0;
  }
}

int TForm::scaled(int pixels) const {
  return int(std::lround(pixels * scale_));
}

QRect TForm::scaled(int left, int top, int width, int height) const {
  return QRect(scaled(left), scaled(top), scaled(width), scaled(height));
}

void TForm::setClientSize(int width, int height) {
  setFixedSize(scaled(width), scaled(height));
}

void TForm::setTabOrderList(std::vector<TabEntry> order) {
  tabOrder_ = std::move(order);
  for (size_t i = 1; i < tabOrder_.size(); ++i) {
    QWidget::setTabOrder(tabOrder_[i - 1].control, tabOrder_[i].control);
  }
}

QWidget* TForm::nextControl(QWidget* from, bool forward, bool tabStopsOnly) const {
  const int n = int(tabOrder_.size());
  if (n == 0) return nullptr;
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (tabOrder_[i].control == from || (from && tabOrder_[i].control->isAncestorOf(from))) at = i;
  }
  for (int step = 1; step <= n; ++step) {
    // From nowhere, forward starts at the first entry and backward at the last.
    const int base = at < 0 ? (forward ? -1 : n) : at;
    const int i = ((base + (forward ? step : -step)) % n + n) % n;
    const TabEntry& entry = tabOrder_[i];
    if (tabStopsOnly && !entry.tabStop) continue;
    QWidget* c = entry.control;
    if (c->isEnabled() && c->isVisibleTo(const_cast<TForm*>(this))) {
      return c;
    }
  }
  return nullptr;
}

bool TForm::focusNextPrevChild(bool next) {
  if (tabOrder_.empty()) return QWidget::focusNextPrevChild(next);
  QWidget* target = nextControl(focusWidget(), next, true);
  if (target) target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void TForm::showEvent(QShowEvent* event) {
  if (!placed_) {
    placed_ = true;
    centreOnScreen();
  }
  if (!focused_ && !focusWidget()) {
    focused_ = true;
    if (QWidget* first = nextControl(nullptr, true, true)) first->setFocus(Qt::OtherFocusReason);
  }
  QWidget::showEvent(event);
}

// Left and top put the outer frame in the middle of the primary screen, rounded towards zero,
// never negative. The frame's size is known only once the window manager has framed the window,
// so the placement is made again once, when that size first changes.
void TForm::centreOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  const QSize outer = frameGeometry().size();
  lastFrame_ = outer;
  const int left = std::max(0, (area.width() - outer.width()) / 2);
  const int top = std::max(0, (area.height() - outer.height()) / 2);
  move(area.left() + left, area.top() + top);
}

bool TForm::event(QEvent* event) {
  if (placed_ && !recentred_ &&
      (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) &&
      frameGeometry().size() != lastFrame_) {
    recentred_ = true;
    centreOnScreen();
  }
  return QWidget::event(event);
}

void TForm::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}
