// The DOS text rules, the entry test and the filter stated plainly, one character at a
// time, for the fuzz targets to hold the program's own fast code against.
#pragma once

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The characters of a DOS text: nothing from a Ctrl-Z on, CR LF read as LF.
inline std::string reference_characters(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    const bool pairs_with_lf = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    if (!pairs_with_lf) {
      text += bytes[i];
    }
  }
  return text;
}

// The line pieces of `bytes`, each as later steps see it: up to its first NUL.
inline std::vector<std::string> reference_pieces(std::string_view bytes, std::size_t limit) {
  const std::string text = reference_characters(bytes);
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && end - at < limit - 1) {
      if (text[end++] == '\n') {
        break;
      }
    }
    const std::size_t nul = text.find('\0', at);
    pieces.push_back(text.substr(at, std::min(end, nul) - at));
    at = end;
  }
  return pieces;
}

inline std::vector<std::string> reference_keys(std::string_view listing) {
  std::vector<std::string> keys;
  for (const std::string& piece : reference_pieces(listing, 150)) {
    if (piece.size() >= 29 && piece[25] == '-' && piece[28] == '-') {
      keys.push_back(piece.substr(0, 12));
    }
  }
  return keys;
}

// The output list's bytes: every upload piece not named in the listing, right-aligned in
// 54 characters and a newline, each LF stored as CR LF.
inline std::string reference_output(std::string_view listing, std::string_view upload) {
  const std::vector<std::string> keys = reference_keys(listing);
  const std::set<std::string, std::less<>> names(keys.begin(), keys.end());
  std::string output;
  for (const std::string& piece : reference_pieces(upload, 60)) {
    if (names.count(std::string_view(piece).substr(0, 12)) != 0) {
      continue;
    }
    const std::string_view text = std::string_view(piece).substr(0, 54);
    output.append(54 - text.size(), ' ');
    for (const char c : text) {
      if (c == '\n') {
        output += '\r';
      }
      output += c;
    }
    output += "\r\n";
  }
  return output;
}
