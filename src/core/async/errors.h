#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace prellix {

// A violated precondition. Its text reads "Bad state: " + message.
class StateError : public std::runtime_error {
 public:
  explicit StateError(const std::string& message) : std::runtime_error("Bad state: " + message) {}
};

// Any other failure of our own. Its text reads "Exception: " + message.
class GeneralError : public std::runtime_error {
 public:
  explicit GeneralError(const std::string& message) : std::runtime_error("Exception: " + message) {}
};

// The text of a caught error as the user sees it: library and file-system
// errors keep their own text.
std::string errorText(const std::exception_ptr& error);

}  // namespace prellix
