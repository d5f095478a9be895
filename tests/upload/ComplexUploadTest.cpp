/*
 * Runs the multipart upload against an in-process test service. The file is cut into parts of
 * UploadPartsManager::kPartSize bytes, a session is opened, each part goes to a storage host, and
 * a merge joins the parts into one file. The session is kept in a property-list file per task id,
 * holding its key, storage host, part digests and a pointer to the next part, so a later run of
 * the same task can resume it. Tests script faults on service paths with scriptNextReply, then run
 * the operation to its end or through its retry pauses. They check events, errors, per-part put
 * counts, session keys and the files the service ends with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Hash.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "tests/upload/UploadTestSupport.h"
#include "upload/UploadPartsManager.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::runUntilProgressing;
// Every size below is built from the part size, which fixes the part counts. kMiB4 bytes make one
// part, and one byte more makes two.
constexpr std::uint64_t kMiB4 = UploadPartsManager::kPartSize;

class ComplexUploadTest : public test::UploadTestBase {
 protected:
  std::shared_ptr<ComplexUpload> upload(std::uint64_t id, const std::string& name,
                                        const std::string& bytes) {
    // Each call makes a new task and wraps it in a new ComplexUpload. A later run of the same task
    // reuses uploadTask through makeUpload.
    return makeUpload<ComplexUpload>(makeTask(id, name, bytes));
  }
  std::string sessionFile(std::uint64_t id) { return *ComplexUpload::sessionFilePath(id); }
  Value session(std::uint64_t id) {
    // A missing or unreadable session file reads as an empty Value, so key lookups on it come back
    // empty.
    return NSPropertyListSerialization::propertyListWithContentsOfFile(sessionFile(id))
        .value_or(Value());
  }
  // A first run of task id that stores parts 0 and 1 and fails at part 2; its task.
  std::shared_ptr<UploadTask> keptAtPart2(std::uint64_t id, const std::string& name,
                                          const std::string& bytes) {
    // The fault is scripted after two part requests, so parts 0 and 1 are stored and part 2 fails.
    // The session is then kept with Pointer 2.
    service_.scriptNextReply("/storage/part/", DevFault::answer(500, "busy"), 2);
    auto first = upload(id, name, bytes);
    EXPECT_TRUE(runToEnd(first));
    EXPECT_EQ(session(id)["Pointer"].uint64Value(), 2u);
    // Events are cleared so the caller's checks see only its own run.
    recorder_->events.clear();
    return first->uploadTask;
  }
  // The one session opened since the keys `before` were listed.
  std::string newSession(const std::vector<std::string>& before) {
    // Collects the keys present now that were not in before. It expects exactly one and returns an
    // empty string when none was added.
    std::vector<std::string> added;
    for (const std::string& key : uploads_->sessionKeys()) {
      if (std::find(before.begin(), before.end(), key) == before.end()) added.push_back(key);
    }
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? "" : added[0];
  }
};

TEST_F(ComplexUploadTest, SendsEveryPartOnceAndTheServiceJoinsThem) {
  struct Case {
    std::uint64_t size;
    std::uint64_t parts;
  };
  std::uint64_t id = 0;
  // kMiB4 is one part, kMiB4 + 1 is two parts with a last part of one byte, and 2 × kMiB4 is two
  // full parts.
  for (const Case& c : {Case{kMiB4, 1}, Case{kMiB4 + 1, 2}, Case{2 * kMiB4, 2}}) {
    SCOPED_TRACE(c.size);
    recorder_->events.clear();
    recorder_->progress.clear();
    std::string name = "big" + std::to_string(++id) + ".bin";
    std::string bytes = content(c.size, static_cast<int>(id));
    auto op = upload(id, name, bytes);
    ASSERT_TRUE(runToEnd(op));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "started", "finished"}))
        << op->error().localizedDescription();
    std::vector<Value> files = serverFiles(name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["length"].stringValue(), std::to_string(c.size));
    EXPECT_EQ(files[0]["sha1"].stringValue(), Hash::fileSHA1HashCreateWithPath(op->file(), 0));
    std::vector<std::string> keys = uploads_->sessionKeys();
    // Each case opens one session, so the key count equals the id, and the last key belongs to
    // this case.
    ASSERT_EQ(keys.size(), id);
    std::map<std::uint64_t, int> puts = uploads_->putCounts(keys.back());
    EXPECT_EQ(puts.size(), c.parts) << "part_total and md5s matched these at the merge";
    for (const auto& [part, count] : puts) EXPECT_EQ(count, 1) << part;
    // A finished upload deletes its session file and reports progress 1 at the end.
    EXPECT_FALSE(fs::exists(sessionFile(id)));
    ASSERT_FALSE(recorder_->progress.empty());
    EXPECT_FLOAT_EQ(recorder_->progress.back(), 1.0f);
    EXPECT_EQ(op->receivedInfo()["fid"].stringValue(), files[0]["id"].stringValue());
  }
  // Over the three cases 1 + 2 + 2 = 5 part records and 3 session records are logged.
  std::vector<Value> puts = recordsWithURL("upload://com.s3.session");
  EXPECT_EQ(puts.size(), 5u);
  EXPECT_EQ(recordsWithURL("upload://com.lumra.session").size(), 3u);
}

TEST_F(ComplexUploadTest, ARefusedPartKeepsTheSessionAndTheNextRunResumesThere) {
  // 4 × kMiB4 + 10 bytes make five parts. The fault after three part requests stores parts 0 to 2
  // and fails part 3.
  std::string bytes = content(4 * kMiB4 + 10, 3);
  service_.scriptNextReply("/storage/part/", DevFault::answer(500, "busy"), 3);
  auto first = upload(9, "resume.bin", bytes);
  ASSERT_TRUE(runToEnd(first));
  EXPECT_EQ(recorder_->events.back(), "failed");
  EXPECT_EQ(first->error().code, 500);
  EXPECT_EQ(first->error().domain, "api");
  EXPECT_EQ(first->error().localizedDescription(), "[HTTP/1.1 500 Internal Server Error] busy");
  // A 500 on a part ends the run without a retry. The session is kept pointing at part 3, lists
  // five digests, and can be read and written only by its owner (mode 0600).
  EXPECT_EQ(recorder_->count("started"), 1) << "not retried";
  Value kept = session(9);
  EXPECT_EQ(kept["Pointer"].uint64Value(), 3u);
  EXPECT_EQ(kept["FileMD5s"].array()->size(), 5u);
  struct stat info {};
  ASSERT_EQ(::stat(sessionFile(9).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Counters and events are reset so that only the second run's requests and events are seen.
  service_.resetCounters();
  recorder_->events.clear();
  auto second = makeUpload<ComplexUpload>(first->uploadTask);
  ASSERT_TRUE(runToEnd(second));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "started", "finished"}));
  EXPECT_EQ(service_.requestsServed("/"), 2u) << "no lookup and no new session: parts, merge";
  std::string key = kept["UploadKey"].stringValue();
  // Over both runs each of the five parts was put exactly once, under the key the first run saved.
  EXPECT_EQ(uploads_->putCounts(key),
            (std::map<std::uint64_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
  EXPECT_EQ(serverFiles("resume").size(), 1u);
  EXPECT_FALSE(fs::exists(sessionFile(9)));
}

TEST_F(ComplexUploadTest, ASessionOlderThan48HoursIsReplaced) {
  std::string bytes = content(kMiB4 + 5, 4);
  service_.scriptNextReply("/storage/part/", DevFault::answer(500, ""), 1);
  auto first = upload(11, "old.bin", bytes);
  ASSERT_TRUE(runToEnd(first));
  std::string oldKey = session(11)["UploadKey"].stringValue();
  ASSERT_FALSE(oldKey.empty());
  // 172801 s is one second past 48 hours (48 × 3600 = 172800). The second run therefore opens a
  // new session and puts both parts there.
  clock_.advance(172801);
  auto second = makeUpload<ComplexUpload>(first->uploadTask);
  ASSERT_TRUE(runToEnd(second));
  EXPECT_EQ(second->error().code, 0) << second->error().localizedDescription();
  std::vector<std::string> keys = uploads_->sessionKeys();
  ASSERT_EQ(keys.size(), 2u);
  std::string newKey = keys[0] == oldKey ? keys[1] : keys[0];
  EXPECT_EQ(uploads_->putCounts(newKey), (std::map<std::uint64_t, int>{{0, 1}, {1, 1}}));
}

TEST_F(ComplexUploadTest, AKnownFileIsAnInstantUploadWithoutPartsOrSession) {
  std::string bytes = content(kMiB4 + 3, 5);
  // The service already holds a file with the same bytes under another name. The upload therefore
  // finishes without storing any part body and leaves no session file, and one blitz record is
  // logged.
  disk_->addFile(kUid, 0, "first.bin", DataFromString(bytes));
  auto op = upload(12, "again.bin", bytes);
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->events.back(), "finished");
  EXPECT_EQ(uploads_->storedBodies(), 0u);
  EXPECT_FALSE(fs::exists(sessionFile(12)));
  EXPECT_EQ(recordsWithURL("upload://com.lumra.session/blitz").size(), 1u);
}

TEST_F(ComplexUploadTest, BadStorageHostsAndPartListsFailWithoutRetry) {
  struct Case {
    const char* name;
    std::string lookupBody;
    bool shortList;
    const char* content;
  };
  // The first three cases replace the storage-host lookup with a body that is empty, two
  // characters, or not a host. The last restores the real lookup and answers the part list with an
  // empty array.
  const Case cases[] = {
      {"empty lookup body", "", false, "locationS3Host"},
      {"two characters", "\"\n", false, "locationS3Host"},
      {"not a host", "\"evil.example/x?\"\n", false, "locationS3Host"},
      {"part list without the part", "", true, "SignBatch"},
  };
  std::uint64_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->events.clear();
    if (!c.shortList) {
      std::string body = c.lookupBody;
      service_.handleQuery(
          "POST", "/", "extra&op=domain.json",
          [body](const DevRequest&, DevResponse& response) { response.setBody(body); });
    } else {
      service_.addModule(uploads_);  // the real lookup again
      replaceAction("big_file_upload_part_batch",
                    DiskService::Reply{0, "", Value(Value::Array{}), std::nullopt});
    }
    ++id;
    auto op = upload(id, "x" + std::to_string(id) + ".bin", content(kMiB4, int(id)));
    ASSERT_TRUE(runToEnd(op));
    EXPECT_EQ(recorder_->events.back(), "failed");
    // A bad lookup fails before the start event; a short part list fails after it. Every case ends
    // with UploadErrorBadResponse in the api domain and stores no part body.
    EXPECT_EQ(recorder_->count("started"), c.shortList ? 1 : 0);
    EXPECT_EQ(op->error().code, UploadErrorBadResponse);
    EXPECT_EQ(op->error().domain, "api");
    EXPECT_EQ(uploads_->storedBodies(), 0u);
  }
  // One session record is logged per case, in order, and its content names the step where that
  // case failed.
  std::vector<Value> runs = recordsWithURL("upload://com.lumra.session");
  ASSERT_EQ(runs.size(), std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]["content"].stringValue(), cases[i].content);
  }
}

// The merge's answer is lost, before the service acted (a reset) or after (the connection closes
// with the answer unsent), into a folder that already holds another file of the name: the retry
// asks the same session's merge again, so no part goes twice and the service ends with one new
// file under the name it gave.
TEST_F(ComplexUploadTest, ALostMergeReplyAsksTheSameSessionsMergeAgain) {
  struct Case {
    const char* name;
    DevFault fault;
  };
  const Case cases[] = {{"not reached", DevFault::reset()}, {"merged", DevFault::cut(0)}};
  std::uint64_t id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->events.clear();
    std::string stem = "merge" + std::to_string(++id);
    // A ten-byte file of the same name already exists, so the merged file must come out as
    // stem(1).bin.
    disk_->addFile(kUid, 0, stem + ".bin", DataFromString(content(10, int(id))));
    std::vector<std::string> before = uploads_->sessionKeys();
    service_.scriptNextReply("/?m=file&a=big_file_upload_merge", c.fault);
    auto op = upload(id, stem + ".bin", content(kMiB4 + 1, int(id)));
    // One retry pause of 2 s comes before the merge is asked again, and the session's two parts
    // each went once.
    EXPECT_EQ(runThroughPauses(op), (std::vector<TimeInterval>{2}));
    EXPECT_EQ(recorder_->events.back(), "finished") << op->error().localizedDescription();
    EXPECT_EQ(uploads_->putCounts(newSession(before)),
              (std::map<std::uint64_t, int>{{0, 1}, {1, 1}}));
    // The name stem + "(" finds only the renamed copy, and the plain stem finds both files. The
    // operation's fid is the copy's id.
    std::vector<Value> copies = serverFiles(stem + "(");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]["name"].stringValue(), stem + "(1).bin");
    EXPECT_EQ(op->receivedInfo()["fid"].stringValue(), copies[0]["id"].stringValue());
    EXPECT_EQ(serverFiles(stem).size(), 2u);
    EXPECT_FALSE(fs::exists(sessionFile(id)));
  }
}

// A session whose merge the service refuses twice (the service forgot it, say) is dropped; the
// retry opens a new one. Refused once, the same merge asked again may still make the file.
TEST_F(ComplexUploadTest, AMergeRefusedTwiceRetriesWithANewSession) {
  for (int refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    recorder_->events.clear();
    const std::uint64_t id = 31 + static_cast<std::uint64_t>(refusals);
    const std::string name = "refused" + std::to_string(id) + ".bin";
    std::vector<std::string> before = uploads_->sessionKeys();
    for (int i = 0; i < refusals; ++i) {
      service_.scriptNextReply(
          "/?m=file&a=big_file_upload_merge",
          DevFault::answer(200, "{\"err_code\":4,\"err_msg\":\"no such upload\"}"));
    }
    auto op = upload(id, name, content(kMiB4 + 1, int(id)));
    // One refusal costs one 2 s pause and keeps the session. Two refusals cost pauses of 2 s and 4
    // s and open one new session, as the key count shows.
    const std::vector<TimeInterval> pauses =
        refusals == 1 ? std::vector<TimeInterval>{2} : std::vector<TimeInterval>{2, 4};
    EXPECT_EQ(runThroughPauses(op), pauses);
    EXPECT_EQ(recorder_->events.back(), "finished") << op->error().localizedDescription();
    EXPECT_EQ(uploads_->sessionKeys().size(), before.size() + static_cast<std::size_t>(refusals));
    EXPECT_EQ(serverFiles(name).size(), 1u);
    EXPECT_FALSE(fs::exists(sessionFile(id)));
  }
}

// A kept session the service no longer knows (it expired there, or the service restarted) is
// refused at every try: the part list answers "no such upload", or the storage host refuses the
// part under a freshly signed list as well. The session starts again in the same run, and the
// file ends on the service once. A part refused once (its signature expired) is signed again,
// and the session goes on without sending a stored part twice.
TEST_F(ComplexUploadTest, AKeptSessionTheServiceForgotStartsAgain) {
  enum class Forgot { kPartList, kPart404, kPart403, kSignatureOnce };
  struct Case {
    const char* name;
    Forgot forgot;
    std::vector<TimeInterval> pauses;
  };
  const Case cases[] = {
      {"part list: no such upload", Forgot::kPartList, {2}},
      {"part 404", Forgot::kPart404, {2, 4}},
      {"part 403", Forgot::kPart403, {2, 4}},
      {"part 403 once", Forgot::kSignatureOnce, {2}},
  };
  std::uint64_t id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const std::string name = "forgot" + std::to_string(id) + ".bin";
    const std::string bytes = content(2 * kMiB4 + 3, int(id));
    // Every case starts from a session kept at part 2 by a failed first run, with events cleared.
    std::shared_ptr<UploadTask> task = keptAtPart2(id, name, bytes);
    const std::string oldKey = session(id)["UploadKey"].stringValue();
    ASSERT_FALSE(oldKey.empty());
    const std::string oldParts = "/storage/part/" + oldKey + "/";
    switch (c.forgot) {
      case Forgot::kPartList:
        // Forgetting the sessions makes the service answer the kept session's part list with "no
        // such upload".
        uploads_->forgetSessions();
        break;
      case Forgot::kPart404:
      case Forgot::kPart403:
        // Two refusals on the old session's part path cover both the kept signatures and the
        // freshly signed list. After the second refusal the session is dropped.
        for (int i = 0; i < 2; ++i) {
          service_.scriptNextReply(oldParts, c.forgot == Forgot::kPart404
                                                 ? DevFault::answer(404, "NoSuchUpload")
                                                 : DevFault::answer(403, "AccessDenied"));
        }
        break;
      case Forgot::kSignatureOnce:
        // A single refusal means the re-signed part goes through on the same session.
        service_.scriptNextReply(oldParts, DevFault::answer(403, "Request has expired"));
        break;
    }
    std::vector<std::string> before = uploads_->sessionKeys();
    auto second = makeUpload<ComplexUpload>(task);
    EXPECT_EQ(runThroughPauses(second), c.pauses);
    EXPECT_EQ(recorder_->events.back(), "finished") << second->error().localizedDescription();
    std::vector<Value> files = serverFiles(name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["sha1"].stringValue(), Hash::fileSHA1HashCreateWithPath(second->file(), 0));
    EXPECT_FALSE(fs::exists(sessionFile(id)));
    // Only the expired-signature case keeps its session: parts 0 and 1 from the first run and part
    // 2 from this one, each once. The other cases put all three parts under a new session.
    if (c.forgot == Forgot::kSignatureOnce) {
      EXPECT_EQ(uploads_->sessionKeys().size(), before.size()) << "no new session";
      EXPECT_EQ(uploads_->putCounts(oldKey),
                (std::map<std::uint64_t, int>{{0, 1}, {1, 1}, {2, 1}}));
    } else {
      EXPECT_EQ(uploads_->putCounts(newSession(before)),
                (std::map<std::uint64_t, int>{{0, 1}, {1, 1}, {2, 1}}));
    }
  }
}

// A part list answered with anything but "no such upload" (a busy service, an error status, a
// reply that cannot be read, a reset) says nothing of the kept session: it stays with its stored
// parts, the run that failed leaves it for the next one (a reset is retried at once), and no
// stored part goes twice.
TEST_F(ComplexUploadTest, APartListAnswerThatIsNoWordOnTheSessionKeepsIt) {
  struct Case {
    const char* name;
    DevFault fault;
    std::vector<TimeInterval> pauses;
    bool runFails;
  };
  const Case cases[] = {
      {"busy", DevFault::answer(200, R"({"err_code":31,"err_msg":"service busy"})"), {}, true},
      {"503", DevFault::answer(503, "busy"), {}, true},
      {"garbage", DevFault::answer(200, "<html>"), {}, true},
      {"reset", DevFault::reset(), {2}, false},
  };
  std::uint64_t id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const std::string name = "busy" + std::to_string(id) + ".bin";
    std::shared_ptr<UploadTask> task = keptAtPart2(id, name, content(2 * kMiB4 + 3, int(id)));
    const std::string key = session(id)["UploadKey"].stringValue();
    ASSERT_FALSE(key.empty());
    const std::size_t sessions = uploads_->sessionKeys().size();
    // The fault lands on the second run's part-list request.
    service_.scriptNextReply("/?m=file&a=big_file_upload_part_batch", c.fault);
    auto second = makeUpload<ComplexUpload>(task);
    EXPECT_EQ(runThroughPauses(second), c.pauses);
    std::shared_ptr<ComplexUpload> last = second;
    // The first three cases fail this run and keep the session at Pointer 2, so a third run
    // finishes it. A reset is instead retried in the same run after a 2 s pause.
    if (c.runFails) {
      EXPECT_EQ(recorder_->events.back(), "failed");
      EXPECT_EQ(session(id)["UploadKey"].stringValue(), key);
      EXPECT_EQ(session(id)["Pointer"].uint64Value(), 2u);
      last = makeUpload<ComplexUpload>(task);
      ASSERT_TRUE(runToEnd(last));
    }
    EXPECT_EQ(recorder_->events.back(), "finished") << last->error().localizedDescription();
    EXPECT_EQ(uploads_->sessionKeys().size(), sessions) << "no new session";
    // Either way the kept key ends with each part put once and no new session opened. The stored
    // file's md5 matches the work copy.
    EXPECT_EQ(uploads_->putCounts(key), (std::map<std::uint64_t, int>{{0, 1}, {1, 1}, {2, 1}}));
    std::vector<Value> files = serverFiles(name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["md5"].stringValue(), Hash::fileMD5HashCreateWithPath(last->file(), 0));
    EXPECT_FALSE(fs::exists(sessionFile(id)));
  }
}

// A kept session with a storage host that is no host is replaced by a new one; a work copy that
// changed since the session began (the same size) no longer holds the file handed over: the task
// fails and nothing of it goes, in the kept session or a new one.
TEST_F(ComplexUploadTest, AKeptSessionIsResumedOnlyForTheSameFileAndAValidHost) {
  for (int changed = 0; changed < 2; ++changed) {
    SCOPED_TRACE(changed ? "changed file" : "bad host");
    std::uint64_t id = 40 + changed;
    std::string name = "kept" + std::to_string(id) + ".bin";
    std::string bytes = content(2 * kMiB4 + 7, int(id));
    std::shared_ptr<UploadTask> task = keptAtPart2(id, name, bytes);
    Value kept = session(id);
    // The changed case rewrites the work copy with other content of the same size. The other case
    // writes the session back as XML with a storage host that is not a host.
    if (changed) {
      writeFile(*task->filePath(), content(bytes.size(), int(id) + 50));
    } else {
      kept.dictionary()->set("S3host", Value("evil.example/x?"));
      ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(
          kept, sessionFile(id), NSPropertyListXMLFormat_v1_0, true));
    }
    // The digest is taken after any change, so it is the one the finished file must match.
    std::optional<std::string> sha1 = Hash::fileSHA1HashCreateWithPath(*task->filePath(), 0);
    std::vector<std::string> before = uploads_->sessionKeys();
    // The disk API and the storage lookup answer at "/".
    const std::uint64_t served = service_.requestsServed("/");
    const std::map<std::uint64_t, int> puts = uploads_->putCounts(kept["UploadKey"].stringValue());
    auto second = makeUpload<ComplexUpload>(task);
    ASSERT_TRUE(runToEnd(second));
    // Requests at "/" are compared with the count taken before the run. A changed copy must fail
    // before anything reaches the service.
    const bool askedNothing = service_.requestsServed("/") == served;
    std::vector<Value> files = serverFiles(name);
    if (changed) {
      EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "failed"}));
      EXPECT_EQ(second->error().code, UploadErrorWorkCopyChanged);
      EXPECT_TRUE(askedNothing) << "nothing reached the disk service";
      EXPECT_EQ(uploads_->putCounts(kept["UploadKey"].stringValue()), puts) << "no part went";
      EXPECT_EQ(uploads_->sessionKeys().size(), before.size()) << "no new session";
      EXPECT_TRUE(files.empty());
      continue;
    }
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "started", "finished"}))
        << second->error().localizedDescription();
    // A bad host opens a new session that holds all three parts, and the file's sha1 matches the
    // work copy.
    EXPECT_EQ(uploads_->putCounts(newSession(before)),
              (std::map<std::uint64_t, int>{{0, 1}, {1, 1}, {2, 1}}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["sha1"].stringValue(), sha1);
    EXPECT_FALSE(fs::exists(sessionFile(id)));
  }
}

// The work copy changes part way through a run: the part about to go no longer matches its
// digest, so the copy no longer holds the file handed over, and the task fails without it.
TEST_F(ComplexUploadTest, AWorkCopyChangedDuringTheRunFailsWithoutSendingIt) {
  std::string bytes = content(2 * kMiB4 + 9, 9);
  // The second part request stalls. The test waits until it is held, changes the last byte of the
  // work copy, and only then releases it.
  service_.scriptNextReply("/storage/part/", DevFault::stall(60), 1);
  auto op = upload(50, "moving.bin", bytes);
  queue_.addOperation(op);
  ASSERT_TRUE(runUntilProgressing([&] { return service_.stalledCount() == 1; },
                                  [&] { return std::to_string(service_.requestsServed()); }));
  std::string key = session(50)["UploadKey"].stringValue();
  // The last byte lies in part 2. Parts 0 and 1 are already stored, and the changed part fails its
  // digest before it is sent.
  bytes.back() = static_cast<char>(bytes.back() + 1);
  writeFile(op->file(), bytes);
  service_.releaseStalls();
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->events.back(), "failed");
  EXPECT_EQ(op->error().code, UploadErrorWorkCopyChanged);
  EXPECT_EQ(uploads_->putCounts(key), (std::map<std::uint64_t, int>{{0, 1}, {1, 1}}))
      << "the changed part never went";
  EXPECT_EQ(uploads_->sessionKeys().size(), 1u) << "no new session";
  EXPECT_TRUE(serverFiles("moving").empty());
}

TEST_F(ComplexUploadTest, CancelBeforeTheDigestsLeavesNoSession) {
  // The session-opening request stalls, so the cancel comes before any digests reach the service.
  // The run ends with ready then canceled, no session file, and error code -1.
  service_.scriptNextReply("/?m=file&a=big_file_upload", DevFault::stall());
  auto op = upload(31, "cancel.bin", content(kMiB4 + 1, 7));
  queue_.addOperation(op);
  ASSERT_TRUE(runUntil([&] { return service_.stalledCount() == 1; }, 30));
  op->cancelAndClean();
  ASSERT_TRUE(finishCancelled(op));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "canceled"}));
  EXPECT_FALSE(fs::exists(sessionFile(31)));
  EXPECT_EQ(op->error().code, -1);
}

}  // namespace
}  // namespace lumra
