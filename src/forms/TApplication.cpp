// The application object: title, main window, event loop, hints and the one place where a
// failure of any event handler is caught and shown. User-interface thread only.
#include "forms/TApplication.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <QAbstractButton>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>
#include <utility>

#include "data/Exceptions.h"
#include "data/TSession.h"
#include "forms/Colors.h"
#include "forms/ErrorBox.h"
#include "forms/LocaleSettings.h"
#include "forms/TForm.h"

TApplication* Application = nullptr;

namespace {

constexpr int kHintPause = 500;     // ms the mouse rests before a hint shows
constexpr int kHintShowing = 2500;  // ms a hint stays

// The platform look with the hint delays of this program.
class HintStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return kHintPause;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

QString demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
  return QString::fromUtf8(status == 0 && plain ? plain.get() : name);
}

// Class name and message of the failure being handled (call inside a catch block only).
std::pair<QString, QString> describeCurrent() {
  try {
    throw;
  } catch (const Exception& e) {
    return {demangled(typeid(e).name()), QString::fromStdString(e.message())};
  } catch (const std::exception& e) {
    return {demangled(typeid(e).name()), QString::fromUtf8(e.what())};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type ? demangled(type->name()) : QStringLiteral("unknown"), QString()};
  }
}

QString moduleName() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? QStringLiteral("tarvelin") : QString::fromStdString(path.filename().string());
}

// A code address as an offset into the module that holds it, the way a crash report names it.
std::uintptr_t moduleOffset(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) && info.dli_fbase) {
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return reinterpret_cast<std::uintptr_t>(address);
}

QString lastResortForCurrent(const void* where) {
  const auto [className, message] = describeCurrent();
  return forms::lastResortText(className, moduleName(), moduleOffset(where), message);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
  if (QStyle* platform = QStyleFactory::create(QStringLiteral("Windows"))) {
    setStyle(new HintStyle(platform));
  } else {
    setStyle(new HintStyle());
  }
  QPalette hints = QToolTip::palette();
  hints.setColor(QPalette::ToolTipBase, clInfoBk);
  hints.setColor(QPalette::ToolTipText, clInfoText);
  QToolTip::setPalette(hints);
  setQuitOnLastWindowClosed(false);  // the main window's close ends the run, nothing else
  setFormatSettings(forms::formatSettingsOf(QLocale::system()));
  TSession& session = TSession::defaultSession();
  session.setLoginPrompt(&loginPrompt_);
  session.setPasswordPrompt(&passwordPrompt_);
  session.setWaitCursor(&waitCursor_);
  session.setCallWatch(&callWatch_);
  session.setIdleWork(&idleWork_);
}

TApplication::~TApplication() {
  // The main window first (it closes Query1: an unsaved record is dropped), then the others.
  delete mainForm_.data();
  for (const QPointer<TForm>& form : forms_) delete form.data();
  TSession& session = TSession::defaultSession();
  session.setLoginPrompt(nullptr);
  session.setPasswordPrompt(nullptr);
  session.setWaitCursor(nullptr);
  session.setCallWatch(nullptr);
  session.setIdleWork(nullptr);
  try {
    session.Close();
  } catch (...) {
    // The run is over and there is no window left to tell; the process ends regardless.
  }
  Application = nullptr;
}

void TApplication::setTitle(const QString& title) {
  title_ = title;
}

void TApplication::adoptForm(TForm* form) {
  if (mainForm_) {
    forms_.emplace_back(form);
    return;
  }
  mainForm_ = form;
  connect(form, &TForm::closed, this, &TApplication::terminate);
}

void TApplication::run() {
  if (mainForm_) {
    // The taskbar entry's label where the platform takes one from the window (its icon name);
    // the title bar keeps the window's own caption.
    mainForm_->setWindowIconText(title_);
    mainForm_->show();
  }
  exec();
}

void TApplication::terminate() {
  QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TApplication::guard(const std::function<void()>& fn) {
  if (depth_ == 0) {
    fn();  // not inside an event: the caller's own frames carry the failure
    return;
  }
  try {
    fn();
  } catch (...) {
    pending_ = std::current_exception();
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  if (event->type() == QEvent::ToolTip && showHint(receiver, event)) return true;
  bool result = false;
  ++depth_;
  try {
    result = QApplication::notify(receiver, event);
  } catch (...) {
    pending_ = std::current_exception();
  }
  --depth_;
  if (pending_) handleException(std::exchange(pending_, nullptr));
  return result;
}

void TApplication::releaseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  for (QWidget* w : allWidgets()) {
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isDown()) {
      button->setDown(false);
    }
  }
}

void TApplication::handleException(std::exception_ptr failure) {
  releaseCapture();
  QPointer<QWidget> active = activeWindow();
  QPointer<QWidget> focus = focusWidget();
  try {
    std::rethrow_exception(failure);
  } catch (const EAbort&) {
    return;
  } catch (const Exception& e) {
    // Closing a window during a call cancelled it: the window closes next, nothing to tell.
    const auto* engineError = dynamic_cast<const EDBEngineError*>(&e);
    if (engineError && engineError->errorCode() == engine::code::cancelled &&
        callWatch_.closePending())
      return;
    forms::showErrorBox(title_, forms::errorBoxText(QString::fromStdString(e.message())));
    if (active) active->activateWindow();
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    emit failureShown(e);
    return;
  } catch (...) {
    forms::showLastResortBox(lastResortForCurrent(__builtin_return_address(0)));
  }
  if (active) active->activateWindow();
  if (focus) focus->setFocus(Qt::OtherFocusReason);
}

void TApplication::showStartupFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    const QString text = lastResortForCurrent(__builtin_return_address(0));
    if (Application) {
      forms::showLastResortBox(text);
    } else {
      std::fputs(text.toLocal8Bit().constData(), stderr);  // no display to show it on
    }
  }
}

bool TApplication::showHint(QObject* receiver, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (!widget || widget->toolTip().isEmpty()) return false;
  const auto* help = static_cast<QHelpEvent*>(event);
  QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), kHintShowing);
  return true;
}
