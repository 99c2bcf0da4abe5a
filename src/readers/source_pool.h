#pragma once
// SourcePool: the source connections of a run. The first, sageconn, is
// opened by activation (open); the further ones that READERS allows are
// opened when a download first asks for them (connection) and kept until
// the next activation.
//
// Thread-safe. A connection is opened outside the lock that guards the
// pool's list, and one at a time, so a slow data source delays only the
// thread that asked for it. A connection handed out never moves; using it
// is the business of one thread at a time (ReadAhead gives each reader
// thread its own). open and close run while no connection is in use.
//
// This header names no ODBC type but OdbcConnection, declared only, so that
// the run state that holds a pool does not bring in the ODBC headers.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/mutex.h"

namespace quarrow::readers {

class OdbcConnection;

class SourcePool {
 public:
  // Opens one connection to the data source; throws when it cannot.
  using Opener = std::function<OdbcConnection()>;

  SourcePool();
  ~SourcePool();
  SourcePool(const SourcePool&) = delete;
  SourcePool& operator=(const SourcePool&) = delete;

  // Drops every connection, then opens sageconn with `open` (throwing as it
  // throws, and leaving the pool closed) and keeps `open` for the further
  // ones, up to `readers` connections in all.
  void open(Opener open, int readers) EXCLUDES(mutex_, opening_);
  // The same with sageconn opened already (`first`, not null), by the
  // caller, in a way of its own.
  void open(std::unique_ptr<OdbcConnection> first, Opener open, int readers) EXCLUDES(mutex_, opening_);
  // Drops every connection and the opener; readercount() is 1.
  void close() EXCLUDES(mutex_);

  // The first connection; null when none is open.
  OdbcConnection* sageconn() EXCLUDES(mutex_);
  // How many connections read at once: READERS, or those opened before one
  // could not be.
  int readercount() const EXCLUDES(mutex_);
  // How many are open.
  size_t open_count() const EXCLUDES(mutex_);

  // Connection `index` (0 is sageconn), opened now if it is not open yet.
  // Throws the opener's failure (or when there is none), and from then on
  // readercount() is `index`. REQUIRES: index < readercount(). A further
  // connection keeps the driver note of its read-only session only where it
  // came out otherwise than sageconn's, so that each outcome is told once.
  OdbcConnection& connection(size_t index) EXCLUDES(mutex_, opening_);

 private:
  mutable base::Mutex mutex_;
  Opener open_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<OdbcConnection>> connections_ GUARDED_BY(mutex_);  // [0] is sageconn
  int readercount_ GUARDED_BY(mutex_) = 1;
  base::Mutex opening_;  // held while a connection is opened; by those that open only
};

}  // namespace quarrow::readers
