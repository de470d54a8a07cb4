// A query's result as one line of text (ResultText.h).
#include "support/ResultText.h"

#include "data/TField.h"

namespace testing_support {

std::string resultText(TQuery& q) {
  std::string out;
  for (q.First(); !q.eof(); q.Next()) {
    if (!out.empty()) out += ", ";
    for (size_t i = 0; i < q.fields().size(); ++i)
      out += (i ? "|" : "") + (q.fields()[i]->isNull() ? "-" : q.fields()[i]->asString());
  }
  return out;
}

}  // namespace testing_support
