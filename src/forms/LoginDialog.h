// The "Database Login" dialog the session shows when an alias asks for a user name: database
// name, user name and password (each at most 31 characters). Keeps no password after it
// returns. User-interface thread only.
#pragma once

#include "data/Prompts.h"

class QWidget;

class LoginDialog : public TLoginPrompt {
 public:
  bool login(const std::string& databaseName, std::string& userName,
             std::string& password) override;
};
