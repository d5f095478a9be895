#pragma once

#include "platform/Foundation/Value.h"

namespace lumra {

// What the upload manager tells the screen that shows its queue, on the main thread: the list
// or a task's status changed, and a transfer moved ({"uploadId": id, "step": percent}).
class UploadListScreen {
 public:
  virtual ~UploadListScreen() = default;
  virtual void reload() = 0;
  virtual void updateProgress(const Value::Dictionary& progress) = 0;
};

}  // namespace lumra
