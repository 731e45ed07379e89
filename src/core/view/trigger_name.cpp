/*
 * Builds the text shown for a trigger: modifier labels in a fixed order, followed by the name of
 * the key. A trigger that does not hold a Hotkey is shown as Fn. Keys outside the table still get
 * a readable text made from their number, so a hotkey's name is never empty.
 */
#include "trigger_name.h"

#include <cstdint>
#include <variant>

#include "core/input/key_codes.h"

namespace mirvo::view {

namespace {

// One row of the lookup table; code 0 is an ordinary key here and must not be used to mean that no
// key is set.
struct KeyName {
  std::uint16_t key_code;
  const char* name;
};

// Virtual key codes by physical position (US layout), as the configuration stores them.
constexpr KeyName kKeyNames[] = {
    {0, "A"},          {1, "S"},         {2, "D"},       {3, "F"},           {4, "H"},
    {5, "G"},          {6, "Z"},         {7, "X"},       {8, "C"},           {9, "V"},
    {11, "B"},         {12, "Q"},        {13, "W"},      {14, "E"},          {15, "R"},
    {16, "Y"},         {17, "T"},        {18, "1"},      {19, "2"},          {20, "3"},
    {21, "4"},         {22, "6"},        {23, "5"},      {24, "="},          {25, "9"},
    {26, "7"},         {27, "-"},        {28, "8"},      {29, "0"},          {30, "]"},
    {31, "O"},         {32, "U"},        {33, "["},      {34, "I"},          {35, "P"},
    {36, "Enter"},     {37, "L"},        {38, "J"},      {39, "'"},          {40, "K"},
    {41, ";"},         {42, "\\"},       {43, ","},      {44, "/"},          {45, "N"},
    {46, "M"},         {47, "."},        {48, "Tab"},    {49, "Espaço"},     {50, "`"},
    {51, "Backspace"}, {53, "Esc"},      {96, "F5"},     {97, "F6"},         {98, "F7"},
    {99, "F3"},        {100, "F8"},      {101, "F9"},    {103, "F11"},       {109, "F10"},
    {111, "F12"},      {114, "Insert"},  {115, "Home"},  {116, "Page Up"},   {117, "Delete"},
    {118, "F4"},       {119, "End"},     {120, "F2"},    {121, "Page Down"}, {122, "F1"},
    {123, "Esquerda"}, {124, "Direita"}, {125, "Baixo"}, {126, "Cima"},
};

// Searches the table row by row, so the rows may stand in any order. Code 10 has no row and gives
// "tecla 10".
std::string key_name(std::uint16_t key_code) {
  for (const KeyName& k : kKeyNames) {
    if (k.key_code == key_code) return k.name;
  }
  return "tecla " + std::to_string(key_code);
}

}  // namespace

std::string trigger_name(const Trigger& trigger) {
  const auto* hotkey = std::get_if<Hotkey>(&trigger);
  if (hotkey == nullptr) return "Fn";
  std::string name;
  const struct {
    std::uint64_t flag;
    const char* name;
  } modifiers[] = {{keys::kFlagControl, "Control+"},
                   {keys::kFlagOption, "Alt+"},
                   {keys::kFlagShift, "Shift+"},
                   {keys::kFlagCommand, "Super+"}};
  // The secondary-Fn flag rides on function and arrow keys by itself: not named.
  for (const auto& m : modifiers) {
    // Each label carries its own plus sign, so nothing has to be trimmed when no modifier is set.
    // Bits other than these four are ignored. Control and Shift with code 49 give
    // "Control+Shift+Espaço".
    if (hotkey->modifiers & m.flag) name += m.name;
  }
  return name + key_name(hotkey->key_code);
}

}  // namespace mirvo::view
