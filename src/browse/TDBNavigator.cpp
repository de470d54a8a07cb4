// The record navigator. The bar itself never takes the focus by Tab or click: it is reached only
// when a neighbouring button hands it the focus with the arrow keys. The buttons carry no
// tooltip of their own; their help events, enabled or not, come up to the bar, which shows the
// button's line of the hints.
#include "browse/TDBNavigator.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QToolTip>

#include "Pictures.h"
#include "browse/DeleteConfirmation.h"
#include "browse/GridAccessible.h"
#include "browse/NavButton.h"
#include "browse/NavDataLink.h"
#include "forms/TApplication.h"

namespace {

// How long a tooltip stays up, as the application's hint settings have it.
constexpr int kHintHidePauseMs = 2500;

constexpr int kRepeatFirstMs = 400;
constexpr int kRepeatNextMs = 100;

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<NavDataLink>(this)) {
  browse::installAccessibility();
  setFocusPolicy(Qt::NoFocus);
  visibleButtons_.set();
  for (int i = 0; i < kNavButtonCount; ++i) {
    const auto which = static_cast<TNavigateBtn>(i);
    auto* button = new NavButton(this);
    // The pictures come in button order.
    button->setGlyph(QPixmap::fromImage(assets::navigatorGlyph(static_cast<assets::NavGlyph>(i))));
    button->setRepeat(which == nbPrior || which == nbNext, kRepeatFirstMs, kRepeatNextMs);
    button->onPress = [this, which] { setMark(which); };
    button->onClick = [this, which] { click(which); };
    buttons_[i] = button;
  }
  buttons_[marked_]->setMarked(true);
  updateButtons(TNavButtonSet().set());
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::setDataSource(TDataSource* source) {
  link_->setDataSource(source);
  updateButtons(TNavButtonSet().set());
}

TDataSource* TDBNavigator::dataSource() const {
  return link_->dataSource();
}

void TDBNavigator::setHints(const QStringList& hints) {
  hints_ = hints;
  // A screen reader names each button by its hint, since a button shows only a picture.
  for (int i = 0; i < kNavButtonCount; ++i)
    buttons_[i]->setAccessibleName(i < hints.size() ? hints[i] : QString());
}

void TDBNavigator::setVisibleButtons(TNavButtonSet buttons) {
  visibleButtons_ = buttons;
  for (int i = 0; i < kNavButtonCount; ++i) buttons_[i]->setVisible(buttons.test(i));
  layoutButtons();
}

void TDBNavigator::setFlat(bool flat) {
  flat_ = flat;
  for (NavButton* button : buttons_) button->setFlat(flat);
}

void TDBNavigator::setRepeatDelays(int firstMs, int nextMs) {
  buttons_[nbPrior]->setRepeat(true, firstMs, nextMs);
  buttons_[nbNext]->setRepeat(true, firstMs, nextMs);
}

QWidget* TDBNavigator::button(TNavigateBtn which) const {
  return buttons_[which];
}

void TDBNavigator::layoutButtons() {
  // The shown buttons share the width; the rounding is spread so that they meet without gaps.
  const int count = static_cast<int>(visibleButtons_.count());
  int index = 0;
  for (int i = 0; i < kNavButtonCount; ++i) {
    if (!visibleButtons_.test(i)) continue;
    const int left = index * width() / count;
    const int right = (index + 1) * width() / count;
    buttons_[i]->setGeometry(left, 0, right - left, height());
    ++index;
  }
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutButtons();
}

void TDBNavigator::setMark(TNavigateBtn which) {
  buttons_[marked_]->setMarked(false);
  marked_ = which;
  buttons_[marked_]->setMarked(true);
}

void TDBNavigator::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      for (int i = marked_ - 1; i >= 0; --i) {
        if (visibleButtons_.test(i)) {
          setMark(static_cast<TNavigateBtn>(i));
          break;
        }
      }
      break;
    case Qt::Key_Right:
      for (int i = marked_ + 1; i < kNavButtonCount; ++i) {
        if (visibleButtons_.test(i)) {
          setMark(static_cast<TNavigateBtn>(i));
          break;
        }
      }
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      break;  // kept by the bar, so that they do not move the focus on
    case Qt::Key_Space:
      if (!event->isAutoRepeat() && buttons_[marked_]->isEnabled() &&
          buttons_[marked_]->isVisible()) {
        // Under the application object's guard, as a mouse click is: a failure leaves the
        // key event before it is shown.
        const TNavigateBtn which = marked_;
        const auto body = [this, which] { click(which); };
        Application ? Application->guard(body) : body();
      }
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TDBNavigator::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  buttons_[marked_]->update();
}

void TDBNavigator::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  buttons_[marked_]->update();
}

bool TDBNavigator::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (showHint(help->pos(), help->globalPos())) return true;
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

bool TDBNavigator::showHint(const QPoint& pos, const QPoint& globalPos) {
  for (int i = 0; i < kNavButtonCount; ++i) {
    NavButton* button = buttons_[i];
    if (!button->isVisible() || !button->geometry().contains(pos)) continue;
    if (i >= hints_.size() || hints_[i].isEmpty()) return false;
    QToolTip::showText(globalPos, hints_[i], button, button->rect(), kHintHidePauseMs);
    return true;
  }
  return false;
}

void TDBNavigator::updateButtons(TNavButtonSet which) {
  const NavDataLink::Snapshot s = link_->snapshot();
  TNavButtonSet enabled;
  if (s.active) {
    enabled[nbFirst] = enabled[nbPrior] = !s.bof;
    enabled[nbNext] = enabled[nbLast] = !s.eof;
    enabled[nbInsert] = enabled[nbRefresh] = s.canModify;
    enabled[nbDelete] = s.canModify && !(s.bof && s.eof);
    enabled[nbEdit] = s.canModify && !s.editing;
    enabled[nbPost] = enabled[nbCancel] = s.canModify && s.editing;
  }
  for (int i = 0; i < kNavButtonCount; ++i) {
    if (which.test(i)) buttons_[i]->setEnabled(enabled.test(i));
  }
}

void TDBNavigator::click(TNavigateBtn which) {
  if (!link_->active() || !link_->dataSet()) return;
  if (which == nbDelete && confirmDelete_ && !DeleteConfirmation::ask()) return;
  link_->run(which);
}
