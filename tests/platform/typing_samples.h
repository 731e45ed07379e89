#pragma once
// The texts the typing tests type.
#include <iterator>
#include <string>

namespace mirvo::testing {

// 1,000 characters of dictation-like text: accents, capitals with accents, an emoji now and
// then, line breaks.
inline std::string thousand_characters() {
  const char* words[] = {"Olá",     "ação", "ÇÃO",    "naïve",     "ß",    "€",
                         "coração", "É",    "você",   "😀",         "Über", "ñandú",
                         "1234",    "(ok)", "fim.\n", "\"aspas\"", "à",    "Ô"};
  std::string text;
  std::size_t chars = 0;
  for (std::size_t i = 0; chars < 1000; ++i) {
    std::string w = std::string(words[(i * 7) % std::size(words)]);
    if (w.back() != '\n') w += ' ';
    for (std::size_t k = 0; k < w.size() && chars < 1000;) {
      const auto b = static_cast<unsigned char>(w[k]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      text += w.substr(k, len);
      k += len;
      ++chars;
    }
  }
  return text;
}

// The text a Brazilian user dictates, with characters the other layouts place elsewhere
// (z/y, "@" and "€" behind AltGr on "de") or lack ("ç", "ã", the emoji).
inline const std::string kSample =
    "Olá, Mundo! Ação: ç Ç ã É ü 🙂 fim.\nzy ZY @ 1/2 € [ok] ~ 0,5% — até já";

}  // namespace mirvo::testing
