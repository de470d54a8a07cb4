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
}

bool LoginDialog::login(const std::string& databaseName, std::string& userName,
                        std::string& password) {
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
  secret->setMaxLength(kMaxLength);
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
  if (dialog.exec() != QDialog::Accepted) return false;
  userName = user->text().toStdString();
  password = secret->text().toStdString();
  return true;
}
