/*
 * Connects the shell's upload slots to the upload manager and the list screen. Each slot looks up
 * the shared instance when it is called rather than holding one, so calls reach whichever instance
 * shared() returns at that moment. The hand-off slots pass the file, folder id and task text
 * through unchanged.
 */
#include "upload/UploadInstall.h"

#include "core/ShellServices.h"
#include "upload/UploadManager.h"
#include "upload/UploadTaskListViewController.h"

namespace lumra {

void installUpload(ShellServices& services) {
  services.startUploads = [] { UploadManager::shared()->start(); };
  services.stopUploads = [] { UploadManager::shared()->stop(); };
  services.uploadTaskListViewController = [] { return UploadTaskListViewController::shared(); };
  services.pressHomeButton = [] { UploadTaskListViewController::shared()->pressHomeButton(); };
  services.clearFolderSelectionViewControllers = [] {
    UploadTaskListViewController::shared()->clearFolderSelectionViewControllers();
  };
  services.uploadFromExternalAppWithURL = [](const std::string& fileURL, std::uint64_t dirId,
                                             const std::string& task) {
    UploadTaskListViewController::shared()->uploadFromExternalAppWithURL(fileURL, dirId, task);
  };
  services.uploadFromWIFITransferWithFilePath = [](const std::string& filePath, std::uint64_t dirId,
                                                   const std::string& task) {
    UploadTaskListViewController::shared()->uploadFromWIFITransferWithFilePath(filePath, dirId,
                                                                               task);
  };
}

}  // namespace lumra
