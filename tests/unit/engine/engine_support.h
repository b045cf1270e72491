// Shared fixtures of the engine tests: the helpers of every suite, and
// reading back the probe's argv.
#ifndef ENGINE_SUPPORT_H
#define ENGINE_SUPPORT_H

#include <string>
#include <vector>

#include "test_support.h"

// Splits the probe's output ("<length>:<bytes>\n" per argument).
std::vector<std::string> parse_probe(const std::string &output);

#endif
