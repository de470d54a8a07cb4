// The Exec handler: runs the query box's statement through Query1. Catches nothing: a failure
// goes to the application object and leaves the query closed. User-interface thread only.
#include <string>
#include <vector>

#include "Unit1.h"
#include "data/TQuery.h"
#include "forms/TMemo.h"

void TForm1::BitBtn12Click(QObject*) {
  Query1->Close();
  Query1->SQL().clear();
  // The lines as typed, split at line breaks only: a piece that the box merely wraps stays part
  // of its line, so a long string literal or word reaches the engine unbroken.
  std::vector<std::string> lines;
  for (const QString& line : Memo1->hardLines()) lines.push_back(line.toStdString());
  Query1->SQL().assign(lines);  // one change
  Query1->Open();
}
