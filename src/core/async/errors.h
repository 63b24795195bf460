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

// How a failure of our own reads: "Exception: " + message. For errors of
// another type (a typed SSH failure) that read like GeneralError.
inline std::string generalErrorText(const std::string& message) {
  return "Exception: " + message;
}

// Any other failure of our own. Its text reads generalErrorText(message).
class GeneralError : public std::runtime_error {
 public:
  explicit GeneralError(const std::string& message) : std::runtime_error(generalErrorText(message)) {}
};

// The text of a caught error as the user sees it: library and file-system
// errors keep their own text.
std::string errorText(const std::exception_ptr& error);

}  // namespace prellix
