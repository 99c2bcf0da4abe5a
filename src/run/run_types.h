#pragma once
// The run-type table: every run type once, with the words that select it on
// the command line (matched after lower-casing), its radio button in the
// operator window (label and slot in the grid, six to a row) and what it
// does. The command line, its invalid-run-type lines and the window's
// buttons are all derived from this table; the download catalogue names its
// entries' run types by `word`, checked against this table at compile time.
// Table order is the order of the invalid-run-type lines.
#include <array>
#include <cstddef>
#include <string_view>

namespace quarrow::run {

enum class RunAction {
  downloads,  // the download catalogue: "all" runs every download, the others their own one
  views,      // only the views export of an SQLite target
  lookup,     // the lookup import instead of the dispatcher
};

struct RunType {
  std::string_view word;   // the run type, as the messages print it
  std::string_view alias;  // its short word, or empty
  std::string_view label;  // its button in the operator window, or empty: no button
  int slot = -1;           // the button's place in the grid
  RunAction action = RunAction::downloads;
};

inline constexpr std::array<RunType, 25> kRunTypes{{
    {.word = "all", .alias = "a", .label = "All/a", .slot = 0},
    {.word = "products", .alias = "p", .label = "Products/p", .slot = 1},
    {.word = "customers", .alias = "c", .label = "Customers/c", .slot = 2},
    {.word = "suppliers", .alias = "s", .label = "Suppliers/s", .slot = 3},
    {.word = "invoices", .alias = "i", .label = "Invoices/i", .slot = 4},
    {.word = "salesorders", .alias = "sop", .label = "Sales Orders/sop", .slot = 5},
    {.word = "purchaseorders", .alias = "pop", .label = "Purchase Orders/pop", .slot = 6},
    {.word = "pricelists", .alias = "pl", .label = "Price Lists/pl", .slot = 8},
    {.word = "prices", .alias = "pr", .label = "Prices /pr", .slot = 9},
    {.word = "recurring", .alias = "r", .label = "Recurring/r", .slot = 10},
    {.word = "nominal", .alias = "n", .label = "Nominal/n", .slot = 11},
    {.word = "taxcodes", .alias = "t", .label = "Tax Codes/t", .slot = 12},
    {.word = "projects", .alias = "pj", .label = "Projects/pj", .slot = 13},
    {.word = "stocktrans", .alias = "st", .label = "Stock Trans/st", .slot = 14},
    {.word = "stockallocations", .alias = "sa", .label = "Stock Allocations/sa", .slot = 15},
    {.word = "audittrail", .alias = "at", .label = "Audit Trail/at", .slot = 16},
    {.word = "gdn", .label = "GDN", .slot = 17},
    {.word = "grn", .label = "GRN", .slot = 18},
    {.word = "company", .alias = "co", .label = "Company/co", .slot = 19},
    {.word = "contacthistory", .alias = "con", .label = "Contact History/con", .slot = 20},
    {.word = "departments", .alias = "dep", .label = "Departments/dep", .slot = 21},
    {.word = "fixedassets", .alias = "fa", .label = "Fixed Assets/fa", .slot = 22},
    {.word = "funds", .alias = "fu", .label = "Funds/fu", .slot = 23},
    {.word = "views", .alias = "v", .action = RunAction::views},
    {.word = "lookup", .alias = "l", .action = RunAction::lookup},
}};

// The entry that `word` (already lower-cased) selects, if any.
constexpr const RunType* find_run_type(std::string_view word) {
  if (word.empty()) return nullptr;
  for (const auto& t : kRunTypes)
    if (t.word == word || t.alias == word) return &t;
  return nullptr;
}

// The entry of a run type's own word, if any.
constexpr const RunType* run_type_named(std::string_view word) {
  for (const auto& t : kRunTypes)
    if (t.word == word) return &t;
  return nullptr;
}

namespace detail {

constexpr bool run_type_words_are_unique() {
  for (size_t i = 0; i < kRunTypes.size(); ++i)
    for (size_t j = 0; j < kRunTypes.size(); ++j) {
      if (i == j) continue;
      for (auto a : {kRunTypes[i].word, kRunTypes[i].alias})
        for (auto b : {kRunTypes[j].word, kRunTypes[j].alias})
          if (!a.empty() && a == b) return false;
    }
  return true;
}

constexpr size_t download_run_type_count() {
  size_t n = 0;
  for (const auto& t : kRunTypes) n += t.action == RunAction::downloads ? 1 : 0;
  return n;
}

}  // namespace detail

static_assert(detail::run_type_words_are_unique(), "every run-type word and alias is unique");
static_assert(detail::download_run_type_count() == 23, "all and the 22 downloads");
static_assert(find_run_type("sop") == run_type_named("salesorders"));

}  // namespace quarrow::run
