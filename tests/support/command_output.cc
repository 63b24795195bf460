/*
 * Reads a command's output through popen() in pieces of up to 511 characters, then strips newlines
 * and spaces from the end only.
 */
#include "support/command_output.h"

#include <cstdio>

namespace prellix::test {

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace prellix::test
