#include "platform/Foundation/NSBlockOperation.h"

namespace lumra {

std::shared_ptr<NSBlockOperation> NSBlockOperation::blockOperationWithBlock(
    std::function<void()> block) {
  return std::make_shared<NSBlockOperation>(std::move(block));
}

void NSBlockOperation::main() {
  // start() runs main() at most once, so the block is only touched by that one thread.
  std::function<void()> block = std::move(block_);
  if (block) block();
}

}  // namespace lumra
