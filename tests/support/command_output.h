#pragma once

#include <string>

namespace prellix::test {

// What a shell command prints on its standard output, without the trailing
// newline and spaces; "" when it cannot run.
std::string commandOutput(const std::string& command);

}  // namespace prellix::test
