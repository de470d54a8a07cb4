// The "Database Login" dialog the session shows when an alias asks for a user name: database
// name, user name and password (each at most 31 characters; a server's password is taken
// whole). Keeps no password after it returns: the text is moved into locked memory and the
// field and the copies made on the way are wiped. User-interface thread only.
#pragma once

#include "data/Prompts.h"

class QWidget;

class LoginDialog : public TLoginPrompt {
 public:
  bool login(const std::string& databaseName, std::string& userName,
             engine::SecretText& password, bool server) override;
};
