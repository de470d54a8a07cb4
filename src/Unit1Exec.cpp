// The Exec handler: runs the query box's statement through Query1. Catches nothing: a failure
// goes to the application object and leaves the query closed. User-interface thread only.
#include "Unit1.h"

#include "data/TQuery.h"
#include "vcl/TMemo.h"

void TForm1::BitBtn12Click(QObject*) {
  // Filled in with the data layer's open.
}
