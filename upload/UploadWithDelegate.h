#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "upload/UploadOperation.h"

namespace lumra {

// The delegate of one kind of upload (Upload names its six messages in kMessages) and how each
// event and progress reach it: weakly held, told on the main thread.
template <typename Upload, typename Delegate>
class UploadWithDelegate : public UploadOperation {
 public:
  struct Messages {
    void (Delegate::*ready)(Upload&);
    void (Delegate::*started)(Upload&);
    void (Delegate::*failed)(Upload&);
    void (Delegate::*finished)(Upload&);
    void (Delegate::*canceled)(Upload&);
    void (Delegate::*progress)(float, Upload&);
  };

  void setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<Delegate> delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
  }

 protected:
  std::function<void()> messageFor(Event event) override {
    std::weak_ptr<Delegate> weak;
    {
      std::lock_guard lock(delegateMutex_);
      weak = delegate_;
    }
    constexpr const Messages& m = Upload::kMessages;
    void (Delegate::*message)(Upload&) = event == Event::kReady      ? m.ready
                                         : event == Event::kStarted  ? m.started
                                         : event == Event::kFailed   ? m.failed
                                         : event == Event::kFinished ? m.finished
                                                                     : m.canceled;
    return [self = std::static_pointer_cast<Upload>(shared_from_this()), weak, message] {
      if (std::shared_ptr<Delegate> target = weak.lock()) ((*target).*message)(*self);
    };
  }
  void deliverProgress(float progress) override {
    if (std::shared_ptr<Delegate> target = delegate()) {
      ((*target).*Upload::kMessages.progress)(progress, static_cast<Upload&>(*this));
    }
  }
  void forgetDelegate() override { setDelegate({}); }

  // Also guards what a subclass reads from other threads beside its delegate.
  mutable std::mutex delegateMutex_;

 private:
  std::weak_ptr<Delegate> delegate_;
};

}  // namespace lumra
