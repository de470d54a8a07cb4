// A query's result as one line of text, for tests that compare whole results: values joined
// by "|", records by ", ", a NULL as "-". Test thread only.
#pragma once

#include <string>

#include "data/TQuery.h"

namespace testing_support {

// Every record of the open query `q`, from its first.
std::string resultText(TQuery& q);

}  // namespace testing_support
