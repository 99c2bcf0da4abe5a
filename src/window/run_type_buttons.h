#pragma once
// The radio buttons of the group "runtype", in grid order, six to a row:
// one per run type of the run-type table that has a label, at its slot, and
// "Purchase Credits/pc", which stands for no run type. A button's key (its
// object name) is the run type's alias, or its word where it has none.
// Qt-free, so the grid is checked at compile time.
#include <array>
#include <cstddef>
#include <string_view>

#include "run/run_types.h"

namespace quarrow::window {

struct RunTypeButton {
  std::string_view label;
  std::string_view key;
  const run::RunType* runtype = nullptr;  // none for "Purchase Credits/pc"
};

inline constexpr std::size_t kButtonsPerRow = 6;
inline constexpr std::size_t kButtonCount = 24;
inline constexpr RunTypeButton kNoRunTypeButton{"Purchase Credits/pc", "pc"};
inline constexpr int kNoRunTypeSlot = 7;

namespace detail {

constexpr std::array<RunTypeButton, kButtonCount> layout_buttons() {
  std::array<RunTypeButton, kButtonCount> buttons{};
  buttons[kNoRunTypeSlot] = kNoRunTypeButton;
  for (const run::RunType& t : run::kRunTypes)
    if (!t.label.empty()) buttons[static_cast<std::size_t>(t.slot)] = {t.label, t.alias.empty() ? t.word : t.alias, &t};
  return buttons;
}

constexpr bool every_slot_once() {
  std::array<int, kButtonCount> uses{};
  ++uses[kNoRunTypeSlot];
  for (const run::RunType& t : run::kRunTypes) {
    if (t.label.empty()) continue;
    if (t.slot < 0 || t.slot >= static_cast<int>(kButtonCount)) return false;
    ++uses[static_cast<std::size_t>(t.slot)];
  }
  for (int n : uses)
    if (n != 1) return false;
  return true;
}

}  // namespace detail

static_assert(detail::every_slot_once(), "every button has its own slot and the grid is full");
static_assert(kButtonCount % kButtonsPerRow == 0, "the button rows are full");

inline constexpr std::array<RunTypeButton, kButtonCount> kRunTypeButtons = detail::layout_buttons();

// The button selected when the window opens.
inline constexpr std::string_view kInitialKey = "a";

}  // namespace quarrow::window
