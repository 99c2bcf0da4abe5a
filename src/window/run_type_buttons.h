#pragma once
// The run types the operator window offers. kRunTypeButtons: the radio
// buttons of the group "runtype" in layout order, six to a row, each with its
// label and key. radio_buttons: key to run type for every button but
// "Purchase Credits/pc", which stands for no run type; the Run handling walks
// it in this order and takes the first key whose button is selected.
// Qt-free, so the tables are checked at compile time.
#include <array>
#include <cstddef>
#include <string_view>

namespace quarrow::window {

struct RunTypeButton {
  std::string_view label;
  std::string_view key;
};

inline constexpr std::size_t kButtonsPerRow = 6;

inline constexpr std::array<RunTypeButton, 24> kRunTypeButtons{{
    {"All/a", "a"},
    {"Products/p", "p"},
    {"Customers/c", "c"},
    {"Suppliers/s", "s"},
    {"Invoices/i", "i"},
    {"Sales Orders/sop", "sop"},
    {"Purchase Orders/pop", "pop"},
    {"Purchase Credits/pc", "pc"},
    {"Price Lists/pl", "pl"},
    {"Prices /pr", "pr"},
    {"Recurring/r", "r"},
    {"Nominal/n", "n"},
    {"Tax Codes/t", "t"},
    {"Projects/pj", "pj"},
    {"Stock Trans/st", "st"},
    {"Stock Allocations/sa", "sa"},
    {"Audit Trail/at", "at"},
    {"GDN", "gdn"},
    {"GRN", "grn"},
    {"Company/co", "co"},
    {"Contact History/con", "con"},
    {"Departments/dep", "dep"},
    {"Fixed Assets/fa", "fa"},
    {"Funds/fu", "fu"},
}};

// The button selected when the window opens.
inline constexpr std::string_view kInitialKey = "a";

struct RadioButtonRunType {
  std::string_view key;
  std::string_view runtype;
};

inline constexpr std::array<RadioButtonRunType, 23> radio_buttons{{
    {"a", "all"},
    {"p", "products"},
    {"c", "customers"},
    {"s", "suppliers"},
    {"i", "invoices"},
    {"sop", "salesorders"},
    {"pop", "purchaseorders"},
    {"pl", "pricelists"},
    {"pr", "prices"},
    {"r", "recurring"},
    {"n", "nominal"},
    {"t", "taxcodes"},
    {"pj", "projects"},
    {"st", "stocktrans"},
    {"sa", "stockallocations"},
    {"at", "audittrail"},
    {"gdn", "gdn"},
    {"grn", "grn"},
    {"co", "company"},
    {"con", "contacthistory"},
    {"dep", "departments"},
    {"fa", "fixedassets"},
    {"fu", "funds"},
}};

namespace detail {

// radio_buttons holds exactly the buttons' keys other than "pc", in layout order.
constexpr bool keys_follow_layout() {
  std::size_t next = 0;
  for (const auto& button : kRunTypeButtons) {
    if (button.key == "pc") continue;
    if (next == radio_buttons.size() || radio_buttons[next].key != button.key) return false;
    ++next;
  }
  return next == radio_buttons.size();
}

constexpr bool keys_unique() {
  for (std::size_t i = 0; i < kRunTypeButtons.size(); ++i)
    for (std::size_t j = i + 1; j < kRunTypeButtons.size(); ++j)
      if (kRunTypeButtons[i].key == kRunTypeButtons[j].key) return false;
  return true;
}

}  // namespace detail

static_assert(kRunTypeButtons.size() % kButtonsPerRow == 0, "the button rows are full");
static_assert(detail::keys_unique(), "each button has its own key");
static_assert(detail::keys_follow_layout(), "radio_buttons follows the layout and leaves out pc");

}  // namespace quarrow::window
