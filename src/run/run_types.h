#pragma once
// The run-type table: each key (what RunContext::runtype holds) with the
// command-line words that select it, in the order the first argument is
// matched. The 23 download keys ("all" and one per download) dispatch to the
// download catalogue; "views" runs only the views export, "lookup" the
// lookup import instead of the dispatcher.
#include <array>
#include <optional>
#include <string_view>

namespace quarrow::run {

struct RunType {
  std::string_view key;
  std::array<std::string_view, 2> words;  // an empty second word: none
  bool downloads;                          // dispatched to the download catalogue
};

inline constexpr std::array<RunType, 25> kRunTypes{{
    {"all", {"all", "a"}, true},
    {"products", {"products", "p"}, true},
    {"customers", {"customers", "c"}, true},
    {"suppliers", {"suppliers", "s"}, true},
    {"invoices", {"invoices", "i"}, true},
    {"salesorders", {"salesorders", "sop"}, true},
    {"purchaseorders", {"purchaseorders", "pop"}, true},
    {"pricelists", {"pricelists", "pl"}, true},
    {"prices", {"prices", "pr"}, true},
    {"audittrail", {"audittrail", "at"}, true},
    {"recurring", {"recurring", "r"}, true},
    {"nominal", {"nominal", "n"}, true},
    {"taxcodes", {"taxcodes", "t"}, true},
    {"projects", {"projects", "pj"}, true},
    {"stocktrans", {"stocktrans", "st"}, true},
    {"stockallocations", {"stockallocations", "sa"}, true},
    {"gdn", {"gdn", ""}, true},
    {"grn", {"grn", ""}, true},
    {"company", {"company", "co"}, true},
    {"contacthistory", {"contacthistory", "con"}, true},
    {"departments", {"departments", "dep"}, true},
    {"fixedassets", {"fixedassets", "fa"}, true},
    {"funds", {"funds", "fu"}, true},
    {"views", {"views", "v"}, false},
    {"lookup", {"lookup", "l"}, false},
}};

// The entry whose words hold `word` exactly (already lower-cased), if any.
constexpr const RunType* find_run_type(std::string_view word) {
  if (word.empty()) return nullptr;
  for (const auto& t : kRunTypes)
    for (auto w : t.words)
      if (w == word) return &t;
  return nullptr;
}

// The entry of a key, if any.
constexpr const RunType* run_type_of_key(std::string_view key) {
  for (const auto& t : kRunTypes)
    if (t.key == key) return &t;
  return nullptr;
}

constexpr bool run_types_are_unique() {
  for (size_t i = 0; i < kRunTypes.size(); ++i)
    for (size_t j = 0; j < kRunTypes.size(); ++j) {
      if (i == j) continue;
      if (kRunTypes[i].key == kRunTypes[j].key) return false;
      for (auto a : kRunTypes[i].words)
        for (auto b : kRunTypes[j].words)
          if (!a.empty() && a == b) return false;
    }
  return true;
}

constexpr size_t download_run_type_count() {
  size_t n = 0;
  for (const auto& t : kRunTypes) n += t.downloads ? 1 : 0;
  return n;
}

static_assert(run_types_are_unique(), "every run-type key and word is unique");
static_assert(download_run_type_count() == 23, "all and the 22 downloads");
static_assert(find_run_type("sop") == run_type_of_key("salesorders"));

}  // namespace quarrow::run
