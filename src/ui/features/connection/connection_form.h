#pragma once

#include <optional>
#include <string>

namespace prellix::connection_form {

// The pure rules of the connection dialog, kept apart from its widgets so that
// they can be checked on their own.

// "Required" when the text is empty after trimming.
std::optional<std::string> validateRequired(const std::string& text);

// "Invalid" unless the text is a whole number from 1 to 65535.
std::optional<std::string> validatePort(const std::string& text);

// The port the test login uses: the trimmed text as a number, 22 when it is not one.
int portOrDefault(const std::string& text);

// Keeps only the ASCII digits of text: the port field takes nothing else,
// typed or pasted.
std::string digitsOnly(const std::string& text);

// The equivalent OpenSSH command line shown under the form. keyPath is the
// chosen key file, used only with the private-key method.
std::string sshCommand(const std::string& host, const std::string& port, const std::string& username,
                       bool privateKeyMethod, const std::optional<std::string>& keyPath);

// The part of a path after its last "/".
std::string fileNameOf(const std::string& path);

// Whether a chosen file is accepted as a private key.
bool looksLikePrivateKey(const std::string& text);

// The banner texts.
std::string testingText(const std::string& host, const std::string& port);
inline constexpr const char* kSuccessText = "Koneksi berhasil! Klik Connect untuk mulai.";
inline constexpr const char* kFailedFallbackText = "Koneksi gagal";

std::string trim(const std::string& text);

}  // namespace prellix::connection_form
