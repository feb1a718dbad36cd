#pragma once

#include <algorithm>
#include <string>

// Private to the files library: the order of the names a folder listing gives.
namespace files {

// A letter of ASCII in lower case; any other byte as it is.
inline unsigned char Folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Ignoring letter case, then by bytes, so that runs repeat.
inline bool NameOrder(const std::string& a, const std::string& b) {
  const auto folded = [](char x, char y) { return Folded(x) < Folded(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
  return a < b;
}

}  // namespace files
