#include "downloads/progress.h"

#include <algorithm>
#include <cstdio>

#include "base/platform.h"

namespace quarrow::downloads {
namespace {

// A combined line longer than a terminal's usual width would wrap, and the
// next redraw could not take it back.
constexpr size_t kMostColumns = 79;

}  // namespace

ProgressBoard::ProgressBoard() : enabled_(base::error_output_is_terminal()), thread_(std::this_thread::get_id()) {}

// Needs no test of enabled_: a disabled board never sets drawn_, so clear_locked returns at once.
ProgressBoard::~ProgressBoard() {
  base::MutexLock lock(mutex_);
  clear_locked();
}

void ProgressBoard::add(const void* owner, std::string_view verb, std::string_view table) {
  if (!enabled_) return;
  base::MutexLock lock(mutex_);
  entries_.push_back({owner, std::string(verb), std::string(table), 0, std::chrono::steady_clock::now()});
}

void ProgressBoard::remove(const void* owner) {
  if (!enabled_) return;
  base::MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner; });
  if (!on_board_thread() || !drawn_) return;  // the next tick redraws
  if (entries_.empty())
    clear_locked();  // gone before the next message is printed
  else
    draw_locked(std::chrono::steady_clock::now());
}

void ProgressBoard::update(const void* owner, size_t rows) {
  if (!enabled_) return;
  base::MutexLock lock(mutex_);
  auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.owner == owner; });
  if (entry == entries_.end()) return;
  entry->rows = rows;
  if (on_board_thread()) maybe_draw_locked();
}

void ProgressBoard::tick() {
  if (!enabled_ || !on_board_thread()) return;
  base::MutexLock lock(mutex_);
  if (!entries_.empty()) maybe_draw_locked();
}

void ProgressBoard::clear() {
  if (!enabled_ || !on_board_thread()) return;
  base::MutexLock lock(mutex_);
  clear_locked();
}

void ProgressBoard::clear_locked() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressBoard::maybe_draw_locked() {
  const auto now = std::chrono::steady_clock::now();
  // The 200 ms limit holds only while a line is on screen. After a clear, the next call may redraw
  // at once, so a reported message hides the line only briefly.
  if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
  // Quick work shows nothing.
  if (!drawn_ && std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // One entry old enough shows them all: with entries 600 ms and 50 ms old, both appear.
        return now - e.start >= std::chrono::milliseconds(500);
      }))
    return;
  draw_locked(now);
}

void ProgressBoard::draw_locked(std::chrono::steady_clock::time_point now) {
  last_ = now;
  std::string line;
  if (entries_.size() == 1) {
    const Entry& e = entries_.front();
    const double seconds = std::chrono::duration<double>(now - e.start).count();
    // Guards against dividing by zero when no time has passed; 5000 rows in 2.5 s give 2000
    // rows/s.
    const double rate = seconds > 0 ? static_cast<double>(e.rows) / seconds : 0.0;
    char figures[64];
    std::snprintf(figures, sizeof figures, ": %zu rows, %.0f rows/s", e.rows, rate);
    line = e.verb + " " + e.table + figures;
  } else {
    // Reads first, then the write, each verb once.
    for (const char* verb : {"Reading", "Writing"}) {
      bool first = true;
      for (const Entry& e : entries_) {
        if (e.verb != verb) continue;
        // Reads A (10 rows) and B (20) with a write C (5) give "Reading A 10, B 20 | Writing C 5";
        // with writes alone the line is still empty here, so no bar leads it.
        line += first ? (line.empty() ? "" : " | ") + e.verb + " " : std::string(", ");
        line += e.table + " " + std::to_string(e.rows);
        first = false;
      }
    }
  }
  if (line.size() > kMostColumns) line.resize(kMostColumns);
  // Returns to the first column and erases the old text, so a shorter line leaves no remains; a
  // newline would put the line out of reach of the next redraw.
  std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

ProgressLine::ProgressLine(std::string_view verb, std::string_view table, const run::ProgressObserver* observer,
                           std::string_view download, ProgressBoard* board, size_t total)
    : observer_(observer && *observer ? observer : nullptr), verb_(verb), table_(table) {
  if (!board) {
    own_board_ = std::make_unique<ProgressBoard>();
    board = own_board_.get();
  }
  board_ = board;
  board_->add(this, verb_, table_);
  note_ = {download, verb_, table_, 0, total};
  if (observer_) (*observer_)(note_);
}

// Runs before own_board_ is destroyed, so board_ is still valid here.
ProgressLine::~ProgressLine() { board_->remove(this); }

void ProgressLine::update(size_t rows) {
  if (observer_) {
    note_.rows = rows;
    (*observer_)(note_);
  }
  board_->update(this, rows);
}

}  // namespace quarrow::downloads
