/*
 * Keeps a growing list of connections and the function that opens more. Two locks share the work:
 * opening_ is held through the slow opening and probing, mutex_ only while the fields are read or
 * changed, and where both are needed opening_ is taken first.
 */
#include "readers/source_pool.h"

#include "base/failure.h"
#include "readers/odbc.h"
#include "readers/odbc_reader.h"

namespace quarrow::readers {

// Defined here, where OdbcConnection is complete, because destroying the unique_ptrs needs its
// full type.
SourcePool::SourcePool() = default;
SourcePool::~SourcePool() = default;

void SourcePool::open(Opener open, int readers) {
  close();
  std::unique_ptr<OdbcConnection> first;
  {
    base::MutexLock opening(opening_);
    first = std::make_unique<OdbcConnection>(open());
  }
  this->open(std::move(first), std::move(open), readers);
}

void SourcePool::open(std::unique_ptr<OdbcConnection> first, Opener open, int readers) {
  close();
  base::MutexLock opening(opening_);
  // Probed before any field is set: if it throws, the pool stays closed as close() left it.
  probe_wide_characters(*first);
  base::MutexLock lock(mutex_);
  open_ = std::move(open);
  connections_.push_back(std::move(first));
  readercount_ = readers;
}

void SourcePool::close() {
  std::vector<std::unique_ptr<OdbcConnection>> dropped;
  {
    base::MutexLock lock(mutex_);
    dropped.swap(connections_);
    open_ = nullptr;
    readercount_ = 1;
  }
  // The connections end here, outside the lock.
}

OdbcConnection* SourcePool::sageconn() {
  base::MutexLock lock(mutex_);
  return connections_.empty() ? nullptr : connections_.front().get();
}

int SourcePool::readercount() const {
  base::MutexLock lock(mutex_);
  return readercount_;
}

size_t SourcePool::open_count() const {
  base::MutexLock lock(mutex_);
  return connections_.size();
}

OdbcConnection& SourcePool::connection(size_t index) {
  base::MutexLock opening(opening_);
  Opener open;
  {
    base::MutexLock lock(mutex_);
    if (index < connections_.size()) return *connections_[index];
    // Copied so that the opener can run after mutex_ is released; opening_ keeps a second caller
    // from opening the same index meanwhile.
    open = open_;
  }
  try {
    if (!open) throw Failure("there is no open connection to the data source");
    auto opened = std::make_unique<OdbcConnection>(open());
    probe_wide_characters(*opened);  // one at a time: under opening_
    base::MutexLock lock(mutex_);
    if (!connections_.empty() && opened->read_only_note() != connections_.front()->read_only_note())
      opened->driver_traits().notes.push_back(opened->read_only_note());
    connections_.push_back(std::move(opened));
    return *connections_.back();
  } catch (...) {
    base::MutexLock lock(mutex_);
    // If the fourth connection fails with three open, readercount_ drops to 3.
    readercount_ = static_cast<int>(connections_.size());
    throw;
  }
}

}  // namespace quarrow::readers
