/*
 * Builds the parts shared by the pages that show one shared file: greys, stretched backgrounds, a
 * line of facts about the file, and the big open and save buttons. Each is made fresh by a free
 * function, and nothing is kept between calls.
 */
#include "share/SharedFileButtons.h"

#include <vector>

#include "core/File.h"
#include "core/HotFile.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIGeometry.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UILabel.h"

namespace lumra {

std::string SharedFileFacts(const File* file, const std::string& sizeLabel,
                            const std::string& separator) {
  std::vector<std::string> facts;
  // With sizeLabel "Size: ", a size "2MB", a count "15" and separator " | ", the line is "Size:
  // 2MB | 下载量: 15"; with neither fact it is empty.
  if (file && file->fileSize) facts.push_back(sizeLabel + *file->fileSize);
  if (file && file->hotFile && file->hotFile->share) {
    facts.push_back("下载量: " + *file->hotFile->share);
  }
  std::string line;
  // The separator goes only between facts, never before the first.
  for (const std::string& fact : facts) line += (line.empty() ? "" : separator) + fact;
  return line;
}

UIColor SharedFileGrey(int level) {
  // Level 69 gives 69/255, about 0.27, on each channel.
  return UIColor::colorWithRedGreenBlueAlpha(level / 255.0, level / 255.0, level / 255.0, 1);
}

std::shared_ptr<UIImage> SharedFileStretchable(const std::string& name, long leftCap) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  return image ? image->stretchableImageWithLeftCapWidth(leftCap, 0) : nullptr;
}

std::shared_ptr<UIButton> MakeSharedFileButton(SharedFileAction kind, CGPoint origin,
                                               const void* owner, std::function<void()> action) {
  const bool open = kind == SharedFileAction::kOpen;
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  button->setFrame(CGRectMake(origin.x, origin.y, 95, 96));
  // Stretched from a 7-point left cap, so the edges keep their width at 95 x 96.
  button->setBackgroundImage(SharedFileStretchable("hotBackground.png", 7), UIControlStateNormal);
  button->setBackgroundImage(SharedFileStretchable("hotBackgroundPressed.png", 7),
                             UIControlStateHighlighted);
  button->setImage(UIImage::imageNamed(open ? "hotfile_open.png" : "hotfile_save.png"),
                   UIControlStateNormal);
  // The two icons get different side insets so that each sits over its own title.
  button->imageEdgeInsets =
      open ? UIEdgeInsetsMake(20, 25, 36, 26) : UIEdgeInsetsMake(20, 29, 36, 29);
  button->setTitle(std::string(open ? "下载并打开" : "保存到Lumra"), UIControlStateNormal);
  button->setTitleColor(SharedFileGrey(69), UIControlStateNormal);
  button->titleLabel().font = UIFont::systemFontOfSize(15);
  // The negative left inset pulls the title back under the image, 80 points down.
  button->titleEdgeInsets =
      open ? UIEdgeInsetsMake(80, -65, 10, 0) : UIEdgeInsetsMake(80, -60, 10, 0);
  button->addTarget(
      owner, [action = std::move(action)](UIControl&) { action(); }, UIControlEventTouchUpInside);
  return button;
}

}  // namespace lumra
