#include "cli/Passwords.h"

#include <algorithm>
#include <string>

namespace pellor::cli {
namespace {

// "scheme://user:password@host"
bool hasPasswordInPlace(std::string_view text) {
  const std::size_t begin = text.find("://");
  if (begin == std::string_view::npos) return false;
  const std::string_view place = text.substr(begin + 3);
  const std::size_t end = place.rfind('@');
  return end != std::string_view::npos && place.substr(0, end).find(':') != std::string_view::npos;
}

}  // namespace

bool holdsPassword(std::string_view text) {
  std::string letters;
  for (const char character : text) {
    if (character == ' ' || character == '\t') continue;
    letters += character >= 'A' && character <= 'Z' ? static_cast<char>(character + ('a' - 'A')) : character;
  }
  // Also that of a key: "sslpassword".
  return letters.find("password=") != std::string::npos || hasPasswordInPlace(text);
}

}  // namespace pellor::cli
