#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

// The folder that holds the headless device's named pasteboards, one file each. Empty:
// <home>/Library/Pasteboards. It is made with mode 0700: what apps share there stays the user's.
inline constexpr SettingKey kPasteboardFolderSetting{"pasteboard.folder", "", false};

// A named pasteboard (UIPasteboard): data by type, shared by every app of the device. The
// headless device keeps each one as a file, so they outlive the process as persistent ones do.
// Each call reads or writes the file; safe from any thread.
class UIPasteboard {
 public:
  // The pasteboard `name`, made when `create`; nullptr when it does not exist and is not to be
  // made, or for a name of anything but letters, digits, ".", "-" and "_".
  static std::shared_ptr<UIPasteboard> pasteboardWithNameCreate(const std::string& name,
                                                                bool create);

  const std::string& name() const { return name_; }
  bool persistent() const;
  void setPersistent(bool persistent);
  // The data of `type`; nothing when the pasteboard holds none of it or its file does not read.
  std::optional<Data> dataForPasteboardType(const std::string& type) const;
  // Replaces the pasteboard's contents with `data` of `type`.
  void setDataForPasteboardType(const Data& data, const std::string& type);

  explicit UIPasteboard(std::string name, std::string path)
      : name_(std::move(name)), path_(std::move(path)) {}

 private:
  std::string name_;
  std::string path_;
};

}  // namespace lumra
