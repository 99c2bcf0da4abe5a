/*
 * Posts made between two takes collapse into one notice: each overwrites the note under the mutex,
 * and waiting_ stays set until take() clears it.
 */
#include "window/progress_mailbox.h"

namespace quarrow::window {

bool ProgressMailbox::post(const run::TableProgress& progress) {
  base::MutexLock lock(mutex_);
  latest_.download.assign(progress.download);
  latest_.verb.assign(progress.verb);
  latest_.table.assign(progress.table);
  latest_.rows = progress.rows;
  const bool tell = !waiting_;
  waiting_ = true;
  return tell;
}

ProgressNote ProgressMailbox::take() {
  base::MutexLock lock(mutex_);
  waiting_ = false;
  return latest_;
}

}  // namespace quarrow::window
