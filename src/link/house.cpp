// SPDX-License-Identifier: MIT
// House code lookups, letter to byte and byte to letter.
#include "link/house.h"

int houseCodeOfWord(std::string_view word) {
  if (word.size() != 1) return -1;
  for (const HouseCode& house : kHouseCodes) {
    if (house.letter == word[0]) return house.code;
  }
  return -1;
}

std::string houseLetterOfCode(int code) {
  for (const HouseCode& house : kHouseCodes) {
    if (house.code == code) return std::string(1, house.letter);
  }
  return "";
}
