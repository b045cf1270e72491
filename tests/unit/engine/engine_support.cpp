/*
 * Splits the probe's records by reading each length, then taking exactly that many bytes, so
 * colons or newlines inside an argument survive.
 */
#include "engine_support.h"

std::vector<std::string> parse_probe(const std::string &output)
{
    std::vector<std::string> args;
    size_t at = 0;
    while (at < output.size()) {
        size_t colon = output.find(':', at);
        if (colon == std::string::npos)
            break;
        size_t n = std::stoul(output.substr(at, colon - at));
        args.push_back(output.substr(colon + 1, n));
        at = colon + 1 + n + 1;
    }
    return args;
}
