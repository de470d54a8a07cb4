// Splits SQL text into tokens by the server's lexical rules, so that the server dialect sees
// every statement exactly as the server will: nested /* */ comments, E'...' strings with
// backslash escapes, dollar-quoted bodies, U&'...' and U&"..." forms, bit strings, $1
// parameters; with standard_conforming_strings off, a plain '...' string takes backslash
// escapes too. The kinds are the local tokenizer's (a dollar-quoted body is one String), so the
// walks both dialects share read either. It only classifies and locates text. Pure function.
#pragma once

#include <string_view>
#include <vector>

#include "engine/sql/tokenizer.h"

namespace engine::pg {

std::vector<sql::Token> tokenize(std::string_view text, bool standardStrings = true);

}  // namespace engine::pg
