#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/UploadEndpoints.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/SBJsonParser.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "upload/ComplexUpload.h"
#include "upload/SimpleUpload.h"
#include "upload/UploadTask.h"

namespace lumra::test {

// Records what an upload tells its delegate, in order.
struct UploadRecorder : SimpleUploadDelegate, ComplexUploadDelegate {
  void simpleUploadReady(SimpleUpload&) override { events.push_back("ready"); }
  void simpleUploadDidStarted(SimpleUpload&) override { events.push_back("started"); }
  void simpleUploadDidFailed(SimpleUpload&) override { events.push_back("failed"); }
  void simpleUploadDidFinished(SimpleUpload&) override { events.push_back("finished"); }
  void simpleUploadProgress(float p, SimpleUpload&) override { progress.push_back(p); }
  void simpleUploadDidCanceled(SimpleUpload&) override { events.push_back("canceled"); }
  void complexUploadReady(ComplexUpload&) override { events.push_back("ready"); }
  void complexUploadDidStarted(ComplexUpload&) override { events.push_back("started"); }
  void complexUploadDidFailed(ComplexUpload&) override { events.push_back("failed"); }
  void complexUploadDidFinished(ComplexUpload&) override { events.push_back("finished"); }
  void complexUploadProgress(float p, ComplexUpload&) override { progress.push_back(p); }
  void complexUploadDidCanceled(ComplexUpload&) override { events.push_back("canceled"); }

  int count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }
  std::vector<std::string> events;
  std::vector<float> progress;
};

// Starts the devservice with the disk and upload hosts over TLS, points the app at it and signs
// `uid` in (its token in `token`); false when the service did not start.
inline bool startUploadHosts(DevService& service, const std::shared_ptr<DiskService>& disk,
                             const std::shared_ptr<UploadEndpoints>& uploads, const char* uid,
                             std::string& token) {
  service.addModule(disk);
  service.addModule(uploads);
  Error error;
  if (!service.start(&error)) {
    ADD_FAILURE() << error.localizedDescription();
    return false;
  }
  service.setTrustedCAOverride();
  Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
  Settings::setOverride(kUploadLookupHostSetting.name,
                        "127.0.0.1:" + std::to_string(service.tlsPort()));
  token = disk->issueToken(uid);
  AppDelegate::Account account;
  account.userID = uid;
  account.accessToken = token;
  AppDelegate::sharedAppDelegate().setAccount(account);
  return true;
}

// A signed-in sandbox, the devservice with the disk and upload hosts over TLS, a virtual clock
// and a one-at-a-time queue.
class UploadTestBase : public ::testing::Test {
 protected:
  static constexpr const char* kUid = "10001";

  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    LumraReport::resetForTesting();
    ASSERT_TRUE(startUploadHosts(service_, disk_, uploads_, kUid, token_));
    queue_.setMaxConcurrentOperationCount(1);
  }
  void TearDown() override {
    service_.releaseStalls();
    queue_.cancelAllOperations();
    queue_.waitUntilAllOperationsAreFinished();
    runPendingWork();
    ALAssetRepresentation::setReadFaultForTesting(nullptr);
    ALAssetsLibrary::setAnswersHeldForTesting(false);
    LumraReport::waitUntilAllWritten();
    AppDelegate::resetSharedAppDelegateForTesting();
    Settings::clearOverrides();
  }

  // n bytes of a pattern that differs from test to test by seed.
  static std::string content(std::size_t n, int seed = 1) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
    return bytes;
  }
  static void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A task whose work file holds bytes (none when bytes is absent).
  std::shared_ptr<UploadTask> makeTask(std::uint64_t id, const std::string& name,
                                       const std::optional<std::string>& bytes) {
    auto task = std::make_shared<UploadTask>();
    task->uploadId = id;
    task->fileName = name;
    if (bytes) writeFile(*task->filePath(), *bytes);
    return task;
  }
  // A photo-library asset holding bytes; its URL.
  NSURL addAsset(const std::string& filename, const std::string& bytes,
                 const std::string& album = ALAssetsGroupSavedPhotosName) {
    writeFile(ALAssetsLibrary::libraryRoot() + "/" + album + "/" + filename, bytes);
    for (const auto& asset : ALAssetsLibrary::assetsInAlbum(album)) {
      if (asset->defaultRepresentation()->filename() == filename) return asset->url();
    }
    ADD_FAILURE() << "no asset " << filename;
    return *NSURL::URLWithString("assets-library://asset/asset.JPG?id=none&ext=JPG");
  }
  template <typename Upload>
  std::shared_ptr<Upload> makeUpload(const std::shared_ptr<UploadTask>& task) {
    auto upload = std::make_shared<Upload>();
    upload->token = token_;
    upload->dirID = task->dirId;
    upload->uploadID = task->uploadId;
    upload->uploadTask = task;
    upload->setDelegate(recorder_);
    return upload;
  }
  // Queues upload and runs the main loop until it finished and its messages arrived.
  bool runToEnd(const std::shared_ptr<UploadOperation>& upload) {
    if (!upload->isExecuting() && !upload->isFinished()) queue_.addOperation(upload);
    bool done = runUntilProgressing([&] { return upload->isFinished(); },
                                    [&] { return std::to_string(service_.requestsServed()); });
    runPendingWork();
    return done;
  }
  // Runs a cancelled upload to its end. A synchronous request waits in steps measured on the
  // shared clock, so the virtual clock is nudged until the cancel has reached it.
  bool finishCancelled(const std::shared_ptr<UploadOperation>& upload) {
    bool done = runUntil(
        [&] {
          clock_.advance(0.001);
          return upload->isFinished();
        },
        60);
    runPendingWork();
    return done;
  }
  // Drives the virtual clock through the pauses of a queued upload until it finishes; the
  // pauses seen, in order.
  std::vector<TimeInterval> runThroughPauses(const std::shared_ptr<UploadOperation>& upload) {
    std::vector<TimeInterval> pauses;
    queue_.addOperation(upload);
    for (int turn = 0; turn < 10 && !upload->isFinished(); ++turn) {
      runUntil([&] { return upload->isFinished() || upload->pausing() > 0; }, 60);
      if (upload->isFinished()) break;
      pauses.push_back(upload->pausing());
      clock_.advance(upload->pausing());
      runUntil([&] { return upload->isFinished() || upload->pausing() == 0; }, 60);
    }
    runToEnd(upload);
    return pauses;
  }
  // The report records written so far.
  std::vector<Value> reportRecords() {
    LumraReport::waitUntilAllWritten();
    std::vector<Value> records;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(LumraReport::reportDirectory(), ec)) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (auto record = SBJsonParser().objectWithString(line)) records.push_back(*record);
      }
    }
    return records;
  }
  std::vector<Value> recordsWithURL(const std::string& url) {
    std::vector<Value> found;
    for (Value& record : reportRecords()) {
      if (record["request_url"].stringValue() == url) found.push_back(record);
    }
    return found;
  }
  // The files of a server folder whose names start with prefix, as the disk API lists them.
  std::vector<Value> serverFiles(const std::string& prefix, std::uint64_t dirId = 0) {
    auto request = ASIFormDataRequest::requestWithURL(
        NSURL::URLWithString(service_.httpsUrl("/?m=dir&a=getlist")));
    request->setPostValue(Value(token_), "token");
    request->setPostValue(Value(std::to_string(dirId)), "dir_id");
    // A connection kept from an earlier test's service on the same port would be a dead one.
    request->shouldAttemptPersistentConnection = false;
    request->startSynchronous();
    std::vector<Value> files;
    if (std::shared_ptr<const Error> error = request->error()) {
      std::string causes;
      for (const Error* cause = error->underlying.get(); cause; cause = cause->underlying.get()) {
        causes += "; " + cause->domain + " " + std::to_string(cause->code) + ": " +
                  cause->localizedDescription();
      }
      ADD_FAILURE() << "listing the service's files: " << error->localizedDescription() << causes;
      return files;
    }
    auto reply = SBJsonParser().objectWithString(request->responseString().value_or(""));
    if (!reply) return files;
    if (const Value::Array* items = (*reply)["data"]["items"].array()) {
      for (const Value& item : *items) {
        if (!item["sha1"].isNull() && item["name"].stringValue().starts_with(prefix)) {
          files.push_back(item);
        }
      }
    }
    return files;
  }
  void replaceAction(const std::string& action, DiskService::Reply reply) {
    disk_->addAction("file", action, true, [reply](DiskService::Call&) { return reply; });
  }

  TempSandbox sandbox_;
  ScopedVirtualClock clock_;
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  std::shared_ptr<UploadEndpoints> uploads_ = std::make_shared<UploadEndpoints>(disk_);
  DevService service_;
  std::string token_;
  NSOperationQueue queue_;
  std::shared_ptr<UploadRecorder> recorder_ = std::make_shared<UploadRecorder>();
};

}  // namespace lumra::test
