#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/UIKit/UIColor.h"

namespace lumra {

class File;
class UIButton;
class UIImage;

// The look shared by the pages that show one shared file (the hot file page and the pushed-file
// screen): their greys, stretched backgrounds and the two big buttons.

// An opaque grey of the given 0-255 level.
UIColor SharedFileGrey(int level);

// The bundle image `name` stretched from `leftCap`; nothing when the bundle lacks it.
std::shared_ptr<UIImage> SharedFileStretchable(const std::string& name, long leftCap);

// The file's size (after `sizeLabel`) and "下载量: <count>", joined by `separator`; a part the
// service did not give is left out rather than shown as a placeholder.
std::string SharedFileFacts(const File* file, const std::string& sizeLabel,
                            const std::string& separator);

enum class SharedFileAction { kOpen, kSave };

// The 95 x 96 button "下载并打开" or "保存到Lumra" at `origin`, calling `action` on a tap; `owner`
// is the screen that owns the button.
std::shared_ptr<UIButton> MakeSharedFileButton(SharedFileAction kind, CGPoint origin,
                                               const void* owner, std::function<void()> action);

}  // namespace lumra
