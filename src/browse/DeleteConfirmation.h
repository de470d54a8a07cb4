// The delete confirmation shared by the navigator's delete button and the grid's Ctrl+Delete:
// a modal question box asking "Delete record?". It only asks; it never touches a data set.
// User-interface thread only.
#pragma once

class QWidget;

namespace DeleteConfirmation {

// Object name of the box while it is up, so that tests and tools can find it among the
// application's top-level widgets.
inline constexpr char kObjectName[] = "DeleteConfirmation";

// Shows the box titled "Confirm" with a question icon, the text "Delete record?" and the buttons
// "OK" (default, Enter) and "Cancel" (Escape), centred on the screen of the active window (the
// primary screen when none is active), modal for the whole application. Blocks until answered.
// Returns true only when "OK" was pressed; "Cancel", Escape and closing the box give false.
bool ask();

}  // namespace DeleteConfirmation
