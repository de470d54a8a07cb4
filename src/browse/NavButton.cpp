// The navigator's button. It handles the mouse itself rather than through QAbstractButton, so
// that a click that fails (a data set failure on its way to the application object) finds the
// button already sprung back and its repeat stopped. Clicks run under the application object's
// guard, which carries a failure out of the event before it is shown.
#include "browse/NavButton.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <exception>

#include "forms/TApplication.h"

namespace {

// The shape of `glyph` filled with one colour.
QImage tinted(const QPixmap& glyph, const QColor& colour) {
  QImage image = glyph.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
  return image;
}

// The disabled look of a push button's picture: the shape in white, one pixel down and to the
// right, under the shape in grey, so that it reads as pressed into the button face.
QPixmap embossed(const QPixmap& glyph) {
  QImage image(glyph.size() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.drawImage(QPoint(1, 1), tinted(glyph, Qt::white));
  painter.drawImage(QPoint(0, 0), tinted(glyph, QColor(128, 128, 128)));
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

NavButton::NavButton(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void NavButton::setGlyph(const QPixmap& glyph) {
  glyph_ = glyph;
  disabledGlyph_ = QPixmap();
  update();
}

void NavButton::setFlat(bool flat) {
  flat_ = flat;
  update();
}

void NavButton::setMarked(bool marked) {
  marked_ = marked;
  update();
}

void NavButton::setRepeat(bool repeat, int firstMs, int nextMs) {
  repeat_ = repeat;
  repeatFirstMs_ = firstMs;
  repeatNextMs_ = nextMs;
}

QPixmap NavButton::disabledGlyph() const {
  if (disabledGlyph_.isNull() && !glyph_.isNull()) disabledGlyph_ = embossed(glyph_);
  return disabledGlyph_;
}

void NavButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  if (flat_) option.features |= QStyleOptionButton::Flat;
  if (!flat_ || isDown() || underMouse()) painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const QPixmap picture = isEnabled() ? glyph_ : disabledGlyph();
  if (!picture.isNull()) {
    const QSize size = glyph_.deviceIndependentSize().toSize();
    QPoint topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (isDown()) {
      topLeft += QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                        style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    painter.drawPixmap(topLeft, picture);
  }

  if (marked_ && parentWidget() && parentWidget()->hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(3, 3, -3, -3);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

void NavButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  underPointer_ = true;
  update();
  if (onPress) onPress();
  if (repeat_) repeatTimer_.start(repeatFirstMs_, this);
}

void NavButton::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) {
    event->ignore();
    return;
  }
  const bool inside = rect().contains(event->position().toPoint());
  if (inside != underPointer_) {
    underPointer_ = inside;
    update();
  }
}

void NavButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    event->ignore();
    return;
  }
  const bool over = rect().contains(event->position().toPoint());
  release();
  if (over) fire();
}

void NavButton::fire() {
  if (!onClick) return;
  // A failing click stops the repeat: the timer is halted while the failure leaves onClick.
  auto body = [this] {
    struct StopOnFailure {
      NavButton* button;
      int uncaught = std::uncaught_exceptions();
      ~StopOnFailure() {
        if (std::uncaught_exceptions() > uncaught) button->release();
      }
    } stop{this};
    onClick();
  };
  if (Application) {
    Application->guard(body);
  } else {
    body();
  }
}

void NavButton::release() {
  repeatTimer_.stop();
  pressed_ = false;
  underPointer_ = false;
  update();
}

void NavButton::changeEvent(QEvent* event) {
  // A button disabled while held (nbNext reaching the end during its repeat) springs back and
  // stops repeating; its release then goes to the bar and clicks nothing.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && pressed_) release();
  QWidget::changeEvent(event);
}

void NavButton::timerEvent(QTimerEvent* event) {
  if (event->timerId() != repeatTimer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  repeatTimer_.start(repeatNextMs_, this);
  if (isDown()) fire();
}
