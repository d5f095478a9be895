#pragma once

#include <functional>
#include <memory>

#include "platform/Foundation/NSOperation.h"

namespace lumra {

// An operation whose main() runs one block (NSBlockOperation); the block is released after it ran.
class NSBlockOperation : public NSOperation {
 public:
  static std::shared_ptr<NSBlockOperation> blockOperationWithBlock(std::function<void()> block);
  explicit NSBlockOperation(std::function<void()> block) : block_(std::move(block)) {}
  void main() override;

 private:
  std::function<void()> block_;
};

}  // namespace lumra
