/*
 * Turns the raw text of the connection form's fields into error texts, numbers and display
 * strings, holding no state and touching no widget. The validators return the error to show, or
 * nothing when the text passes. The check of a port and the number used for the login go through
 * the same parser, so both read a text alike, blanks around it included.
 */
#include "features/connection/connection_form.h"

#include <cctype>

namespace prellix::connection_form {

std::string trim(const std::string& text) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which
  // the bytes of non-ASCII text have where char is signed.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::optional<std::string> validateRequired(const std::string& text) {
  if (trim(text).empty()) return "Required";
  return std::nullopt;
}

namespace {
// The number a port text stands for, or nothing when it is not a plain
// decimal number that fits a port.
std::optional<long> parsePort(const std::string& text) {
  const std::string value = trim(text);
  // At most nine characters keep the number at or below 999999999, so the loop cannot overflow
  // even a 32-bit long. Leading zeros count too: "0000000022" has ten characters and is refused.
  if (value.empty() || value.size() > 9) return std::nullopt;
  long number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}
}  // namespace

std::optional<std::string> validatePort(const std::string& text) {
  const auto port = parsePort(text);
  if (!port || *port < 1 || *port > 65535) return "Invalid";
  return std::nullopt;
}

// Checks no range: "70000" comes back as 70000, while "" and "abc" give 22. The limit of 1 to
// 65535 is kept by validatePort, which has to pass first.
int portOrDefault(const std::string& text) {
  const auto port = parsePort(text);
  return port ? static_cast<int>(*port) : 22;
}

std::string digitsOnly(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string sshCommand(const std::string& host, const std::string& port, const std::string& username,
                       bool privateKeyMethod, const std::optional<std::string>& keyPath) {
  std::string hostPart = trim(host);
  if (hostPart.empty()) hostPart = "<host>";
  std::string userPart = trim(username);
  if (userPart.empty()) userPart = "<user>";
  const std::string portText = trim(port);
  // The default port is left out by comparing text, not numbers: "22" adds nothing, "2222" adds "
  // -p 2222" and "022" adds " -p 022".
  const std::string portPart = (portText.empty() || portText == "22") ? "" : " -p " + portText;
  if (privateKeyMethod && keyPath)
    return "ssh" + portPart + " -i \"" + *keyPath + "\" " + userPart + "@" + hostPart;
  return "ssh" + portPart + " " + userPart + "@" + hostPart;
}

std::string fileNameOf(const std::string& path) {
  // "/home/ann/id_rsa" gives "id_rsa", a name without a slash comes back whole, and a path that
  // ends in a slash gives "".
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool looksLikePrivateKey(const std::string& text) {
  // Looks only for the words found in PEM header lines such as "BEGIN OPENSSH PRIVATE KEY"; the
  // key itself is not parsed, so a damaged one still passes.
  return text.find("PRIVATE KEY") != std::string::npos;
}

std::string testingText(const std::string& host, const std::string& port) {
  return "Menghubungkan ke " + trim(host) + ":" + trim(port) + "\u2026";
}

}  // namespace prellix::connection_form
