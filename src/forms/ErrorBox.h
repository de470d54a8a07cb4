// The texts and boxes the application object shows for failures: the error box (caption = the
// application's title, stop icon, OK) and the last-resort box ("Application Error").
// Shows and formats only; catches nothing. User-interface thread only.
#pragma once

#include <QString>
#include <cstdint>

class QWidget;

namespace forms {

// The error box's text for a failure message: one "." is appended when the message is not
// empty and the code of its last character is above that of ".".
QString errorBoxText(const QString& message);

// The last-resort text: "Exception <class> in module <module> at <address>.\r\n<message>[.]\r\n",
// with the address as eight upper-case hex digits and a "." unless the message is empty or
// already ends in one.
QString lastResortText(const QString& className, const QString& module, std::uintptr_t address,
                       const QString& message);

// Shows the modal error box over the whole application and waits for OK.
void showErrorBox(const QString& caption, const QString& text);

// Shows the last-resort box, which belongs to no window, and waits for OK.
void showLastResortBox(const QString& text);

}  // namespace forms
