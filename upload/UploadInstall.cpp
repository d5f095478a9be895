#include "upload/UploadInstall.h"

#include "core/ShellServices.h"
#include "upload/UploadManager.h"

namespace lumra {

void installUpload(ShellServices& services) {
  services.startUploads = [] { UploadManager::shared()->start(); };
  services.stopUploads = [] { UploadManager::shared()->stop(); };
  services.uploadFromExternalAppWithURL = [](const std::string& fileURL, std::uint64_t dirId,
                                             const std::string& task) {
    Value::Dictionary info{{UIImagePickerControllerMediaType, Value(kUploadMediaTypeExternalApp)},
                           {UIImagePickerControllerMediaURL, Value(fileURL)}};
    UploadManager::shared()->addTaskInBackground(info, dirId, task);
  };
}

}  // namespace lumra
