// TBitBtn: click dispatch through the application object, Enter as a click, arrow-key focus.
// User-interface thread only.
#include "forms/TBitBtn.h"

#include <QKeyEvent>

#include "forms/TApplication.h"
#include "forms/TForm.h"

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractButton::clicked, this, &TBitBtn::runOnClick);
}

void TBitBtn::setFontColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::ButtonText,
             color.isValid() ? color : QPalette().color(QPalette::ButtonText));
  setPalette(p);
}

QColor TBitBtn::fontColor() const {
  return palette().color(QPalette::ButtonText);
}

void TBitBtn::runOnClick() {
  if (!onClick_) return;
  // The click comes from inside the platform's button code: the failure is carried out of it
  // and shown by the application object once the event is done.
  if (Application) {
    Application->guard(onClick_);
  } else {
    onClick_();
  }
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (!event->isAutoRepeat()) click();
    return;
  }
  const bool back = key == Qt::Key_Left || key == Qt::Key_Up;
  const bool on = key == Qt::Key_Right || key == Qt::Key_Down;
  if ((back || on) && event->modifiers() == Qt::NoModifier) {
    if (auto* form = qobject_cast<TForm*>(window())) {
      if (QWidget* target = form->nextControl(this, on, false)) {
        target->setFocus(on ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      }
      return;
    }
  }
  QPushButton::keyPressEvent(event);
}
