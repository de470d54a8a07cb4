// The modal "Enter password" dialog the session shows when a statement names a table protected
// by a password it does not hold. Its buttons give passwords to the session and take them back
// at once; it keeps none after it closes. User-interface thread only.
#pragma once

#include "data/Prompts.h"

class PasswordDialog : public TPasswordPrompt {
 public:
  bool enterPassword(TSession& session) override;
};
