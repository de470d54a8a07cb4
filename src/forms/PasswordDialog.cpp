// The "Enter password" dialog: a group "Password" with the input and Add, Remove, Remove all,
// then OK and Cancel. Add and Remove follow the input; OK follows the input, or stays on once a
// password was added while the dialog is up.
#include "forms/PasswordDialog.h"

#include <sodium.h>

#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/TSession.h"

namespace {

// Typed characters show as "*", whatever the platform's style would use.
class StarEcho : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(name));
  b->setAutoDefault(false);
  return b;
}

// Hands the input's text to `use` as bytes, and wipes the copy made for it.
template <typename F>
void withText(const QLineEdit* input, F use) {
  QByteArray bytes = input->text().toUtf8();
  use(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

bool PasswordDialog::enterPassword(TSession& session) {
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("PasswordDialog"));
  dialog.setWindowTitle(QStringLiteral("Enter password"));
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* group = new QGroupBox(QStringLiteral("Password"), &dialog);
  auto* input = new QLineEdit(group);
  input->setObjectName(QStringLiteral("Password"));
  input->setEchoMode(QLineEdit::Password);
  auto* star = new StarEcho;
  star->setParent(&dialog);
  input->setStyle(star);
  QPushButton* add = button("&Add", "Add", group);
  QPushButton* remove = button("&Remove", "Remove", group);
  QPushButton* removeAll = button("Re&move all", "RemoveAll", group);
  auto* groupButtons = new QHBoxLayout;
  groupButtons->addWidget(add);
  groupButtons->addWidget(remove);
  groupButtons->addWidget(removeAll);
  auto* inGroup = new QVBoxLayout(group);
  inGroup->addWidget(input);
  inGroup->addLayout(groupButtons);
  QPushButton* ok = button("&OK", "OK", &dialog);
  QPushButton* cancel = button("Cancel", "Cancel", &dialog);
  ok->setDefault(true);
  auto* below = new QHBoxLayout;
  below->addStretch();
  below->addWidget(ok);
  below->addWidget(cancel);
  auto* outer = new QVBoxLayout(&dialog);
  outer->addWidget(group);
  outer->addLayout(below);

  bool added = false;
  auto update = [&] {
    const bool typed = !input->text().isEmpty();
    add->setEnabled(typed);
    remove->setEnabled(typed);
    ok->setEnabled(typed || added);
  };
  auto restart = [&] {
    input->clear();
    input->setFocus();
  };
  QObject::connect(input, &QLineEdit::textChanged, &dialog, update);
  QObject::connect(add, &QPushButton::clicked, &dialog, [&] {
    withText(input, [&](std::string_view pw) { session.addPassword(pw); });
    added = true;
    restart();
    update();
  });
  QObject::connect(remove, &QPushButton::clicked, &dialog, [&] {
    withText(input, [&](std::string_view pw) { session.removePassword(pw); });
    restart();
  });
  QObject::connect(removeAll, &QPushButton::clicked, &dialog, [&] {
    session.removeAllPasswords();
    input->setFocus();
  });
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    withText(input, [&](std::string_view pw) { session.addPassword(pw); });  // empty: ignored
    dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  update();
  input->setFocus();
  const bool accepted = dialog.exec() == QDialog::Accepted;
  input->clear();
  return accepted;
}
