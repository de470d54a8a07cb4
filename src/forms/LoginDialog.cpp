// The modal "Database Login" dialog. User-interface thread only.
#include "forms/LoginDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kMaxLength = 31;
// A line edit's own limit: a server password may be as long as this.
constexpr int kServerPasswordLength = 32767;

// Moves the field's text into `out`, wiping every copy this side of Qt can reach: the field's
// text and undo history (replaced), the text read out and its UTF-8 form.
void takeSecret(QLineEdit& field, engine::SecretText& out) {
  QString text = field.text();
  field.setText(QString());  // drops the field's share of the text and its undo steps
  QByteArray bytes = text.toUtf8();
  out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  engine::SecretText::wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
  engine::SecretText::wipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}
}  // namespace

bool LoginDialog::login(const std::string& databaseName, std::string& userName,
                        engine::SecretText& password, bool server) {
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("LoginDialog"));
  dialog.setWindowTitle(QStringLiteral("Database Login"));
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* form = new QFormLayout(&dialog);
  form->addRow(QStringLiteral("Database:"), new QLabel(QString::fromStdString(databaseName)));
  auto* user = new QLineEdit(QString::fromStdString(userName).left(kMaxLength));
  user->setObjectName(QStringLiteral("UserName"));
  user->setMaxLength(kMaxLength);
  auto* secret = new QLineEdit;
  secret->setObjectName(QStringLiteral("Password"));
  secret->setMaxLength(server ? kServerPasswordLength : kMaxLength);
  secret->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("&User Name:"), user);
  form->addRow(QStringLiteral("&Password:"), secret);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  (user->text().isEmpty() ? user : secret)->setFocus();
  const bool accepted = dialog.exec() == QDialog::Accepted;
  if (accepted) userName = user->text().toStdString();
  engine::SecretText typed;
  takeSecret(*secret, typed);  // also after Cancel: nothing typed stays in the field
  if (accepted) password = std::move(typed);
  return accepted;
}
