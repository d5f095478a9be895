/*
 * Exercises the Wi-Fi transfer protocol without a network: building an offer from picked files,
 * parsing file lists from peers and answers, naming photos and making tokens, measuring picked
 * library assets, the offer table that decides which file may be served to whom and when a file
 * counts as sent, and the negotiation handlers for each incoming action. protocolFile builds a
 * ShareFileInfo with a name, a length and a transfer path under /data/. The offer table is driven
 * in the order a sender meets it: offer, then acceptSubset with the answer, then fileForRequest
 * for each download, with replyBegan and replyEnded around each reply.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIActions.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFISend.h"

namespace lumra {
namespace {

// Leaves UUID, hash and accept state unset; tests that need a UUID set it themselves.
ShareFileInfo protocolFile(const std::string& name, std::uint64_t length) {
  ShareFileInfo file;
  file.fileName = name;
  file.fileLength = length;
  file.wifiTransPath = "/data/" + name;
  return file;
}

TEST(WIFIProtocolTest, OfferListsRoundTripEveryNameWithFreshUUIDs) {
  test::TempSandbox sandbox;
  auto send = std::make_shared<WIFISend>();
  // Names chosen to break a naive list: markup characters, a name that closes and reopens
  // fileName, an empty name, and a length of 4294967296, one past the 32-bit range.
  send->wifiFiles = {protocolFile("plain.jpg", 10), protocolFile("<&'\">.txt", 0),
                     protocolFile("照片 01.png", 4294967296ull), protocolFile("", 7),
                     protocolFile("a</fileName><fileName>b", 3)};
  // addComplete gives each file a UUID and hash, records it in wifiUuidDict and fills params for
  // the offer; the token is kept on the object and left out of params.
  send->addComplete();
  EXPECT_EQ(send->params.at("inSeq"), "123");
  EXPECT_EQ(send->params.at("inPort"), "9009");
  EXPECT_EQ(send->params.count("inToken"), 0u);
  EXPECT_TRUE(std::regex_match(send->token, std::regex("[0-9a-f]{32}")));

  bool parsed = false;
  // parsed reports whether the list itself was well formed, apart from the entries returned.
  auto files = FileReqInfo::parseFiles(send->params.at("inFiles"), &parsed);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(files.size(), send->wifiFiles.size());
  std::set<std::string> uuids;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].fileName, send->wifiFiles[i].fileName);
    EXPECT_EQ(files[i].fileLength, send->wifiFiles[i].fileLength);
    EXPECT_EQ(files[i].wifiFileUUID, send->wifiFiles[i].wifiFileUUID);
    // Each transfer hash has 32 characters.
    EXPECT_EQ(files[i].wifiTransHash.size(), 32u);
    EXPECT_EQ(files[i].accept, 0);
    EXPECT_TRUE(send->wifiUuidDict.count(files[i].wifiFileUUID));
    uuids.insert(files[i].wifiFileUUID);
  }
  // No two files share a UUID.
  EXPECT_EQ(uuids.size(), files.size());

  // The answer form echoes the entries and round-trips too.
  FileReqInfo answer;
  answer.files = files;
  // The answer form marks every entry with the accept state given, here 1, and keeps names and
  // lengths as they were.
  auto answered = FileReqInfo::parseFiles(answer.getFilesXMLWithAcceptState(1));
  ASSERT_EQ(answered.size(), files.size());
  EXPECT_EQ(answered[1].fileName, "<&'\">.txt");
  EXPECT_EQ(answered[2].fileLength, 4294967296ull);
  EXPECT_EQ(answered[4].accept, 1);

  // A second offer: new UUIDs and a new token; the old entries are gone.
  std::string firstToken = send->token;
  // A second addComplete replaces every UUID and the token, and wifiUuidDict then holds only the
  // new entries.
  send->addComplete();
  EXPECT_NE(send->token, firstToken);
  EXPECT_EQ(send->wifiUuidDict.size(), files.size());
  for (const auto& uuid : uuids) EXPECT_FALSE(send->wifiUuidDict.count(uuid));
}

// A name that is not UTF-8, or holds a control character or a carriage return, must not spoil
// the answer: every entry still parses, the ids come back exactly, and what XML cannot carry
// comes back as '?'.
TEST(WIFIProtocolTest, AnswersStayWellFormedWhateverTheNames) {
  FileReqInfo answer;
  // One name has bytes that do not form UTF-8, one holds tab, carriage return and a control byte,
  // one a bare '>'; each UUID carries markup characters.
  for (const char* name : {"caf\xC3\xA9 \xD4\xC9.jpg", "tab\tcr\rbell\x07.txt", "ok>.png"}) {
    ShareFileInfo file;
    file.fileName = name;
    file.wifiFileUUID = std::string("id<&>") + name[0];
    answer.files.push_back(file);
  }
  bool parsed = false;
  auto answered = FileReqInfo::parseFiles(answer.getFilesXMLWithAcceptState(1), &parsed);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(answered.size(), 3u);
  // The two bytes that do not form UTF-8 come back as one '?' each; tab and carriage return
  // survive, the control byte does not.
  EXPECT_EQ(answered[0].fileName, "caf\xC3\xA9 ??.jpg");
  EXPECT_EQ(answered[1].fileName, "tab\tcr\rbell?.txt");
  EXPECT_EQ(answered[2].fileName, "ok>.png");
  for (std::size_t i = 0; i < answered.size(); ++i) {
    // UUIDs come back exactly, markup characters included.
    EXPECT_EQ(answered[i].wifiFileUUID, answer.files[i].wifiFileUUID) << i;
    EXPECT_EQ(answered[i].accept, 1);
  }
}

TEST(WIFIProtocolTest, ListsFromPeersAndOffersThatCannotBeAsked) {
  // An original peer's list: nothing escaped, no declaration.
  std::string peerList =
      "<ShareFileInfoList><ShareFileInfo><fileName>IMG_0001.JPG</fileName><fileUUID>U1</fileUUID>"
      "<fileHash>h</fileHash><fileUrl>http://10.0.0.2:9009/getFile/</fileUrl><fileSize>123"
      "</fileSize><accept></accept></ShareFileInfo><ShareFileInfo><fileName>照片.png</fileName>"
      "<fileUUID>U2</fileUUID><fileHash>h</fileHash><fileUrl>http://10.0.0.2:9009/getFile/"
      "</fileUrl><fileSize>0</fileSize><accept>1</accept></ShareFileInfo></ShareFileInfoList>";
  // initWithDictionary parses the list from the action's inFiles argument.
  auto offer = FileReqInfo::initWithDictionary({{"inFiles", peerList}, {"inUuid", "P"}});
  EXPECT_TRUE(offer.isAskableOffer());
  ASSERT_EQ(offer.files.size(), 2u);
  EXPECT_EQ(offer.files[0].fileName, "IMG_0001.JPG");
  // fileSize is read into fileLength and fileUrl into wifiFileURLString.
  EXPECT_EQ(offer.files[0].fileLength, 123u);
  EXPECT_EQ(offer.files[0].wifiFileURLString, "http://10.0.0.2:9009/getFile/");
  EXPECT_EQ(offer.files[1].fileName, "照片.png");
  EXPECT_EQ(offer.files[1].accept, 1);

  // An offer is not askable when the list is empty or not XML, has no entries, has another root
  // element, or gives a negative size.
  const char* refused[] = {
      "",
      "not xml at all",
      "<ShareFileInfoList></ShareFileInfoList>",
      "<Other><ShareFileInfo><fileName>a</fileName></ShareFileInfo></Other>",
      "<ShareFileInfoList><ShareFileInfo><fileName>a</fileName><fileSize>-5</fileSize>"
      "</ShareFileInfo></ShareFileInfoList>",
  };
  for (const char* list : refused) {
    SCOPED_TRACE(list);
    EXPECT_FALSE(FileReqInfo::initWithDictionary({{"inFiles", list}}).isAskableOffer());
  }
}

TEST(WIFIProtocolTest, PhotoNamesAndTokens) {
  // Twelve digits, then three characters that are digits or spaces, then the extension in upper
  // case.
  std::regex pattern("[0-9]{12}[ 0-9]{3}\\.(JPG|PNG)");
  for (int i = 0; i < 20; ++i) {
    // The extension follows the ext query parameter; twenty runs check that every name fits the
    // pattern.
    std::string name = WIFISend::photoName("assets-library://asset/asset.PNG?id=1&ext=PNG");
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{12}[ 0-9]{3}\\.PNG"))) << name;
  }
  // Without an ext parameter either extension fits; an empty ext gives JPG.
  EXPECT_TRUE(std::regex_match(WIFISend::photoName("assets-library://asset/asset?id=1"), pattern));
  EXPECT_TRUE(std::regex_match(WIFISend::photoName("assets-library://asset/asset?id=1&ext="),
                               std::regex("[0-9]{12}[ 0-9]{3}\\.JPG")));
  std::set<std::string> tokens;
  // Fifty tokens made in a row are all different.
  for (int i = 0; i < 50; ++i) tokens.insert(WIFISend::newToken());
  EXPECT_EQ(tokens.size(), 50u);
}

TEST(WIFIProtocolTest, PickedAssetsAreMeasuredThroughTheLibraryAndUnreadableOnesReported) {
  test::TempSandbox sandbox;
  // The sandbox gives the library its own root, where a saved-photos album with two files of known
  // sizes is made.
  std::string album = ALAssetsLibrary::libraryRoot() + "/" + ALAssetsGroupSavedPhotosName;
  std::filesystem::create_directories(album);
  std::ofstream(album + "/a.jpg") << std::string(1234, 'a');
  std::ofstream(album + "/b.png") << std::string(77, 'b');
  auto assets = ALAssetsLibrary::assetsInAlbum(ALAssetsGroupSavedPhotosName);
  ASSERT_EQ(assets.size(), 2u);

  // Records the delegate calls; ready is atomic because runUntil polls it while the builder thread
  // runs.
  struct Recorder : WIFISendDelegate {
    void WIFISendBegan(WIFISend&, int count) override { began = count; }
    void WIFISendReady(WIFISend&, const std::map<std::string, std::string>&) override {
      ready = true;
    }
    void WIFISendErrCode(int code, const std::string& msg, WIFISend&) override {
      errors.push_back(std::to_string(code) + " " + msg);
    }
    int began = -1;
    std::atomic<bool> ready{false};
    std::vector<std::string> errors;
  };
  auto recorder = std::make_shared<Recorder>();
  auto send = std::make_shared<WIFISend>();
  send->delegate = recorder;
  std::vector<Value::Dictionary> picks;
  for (const auto& asset : assets)
    picks.push_back(
        {{"UIImagePickerControllerReferenceURL", Value(asset->url().absoluteString())}});
  // A third pick names an asset that does not exist, so it must be reported rather than listed.
  picks.push_back({{"UIImagePickerControllerReferenceURL",
                    Value(std::string("assets-library://asset/asset.JPG?id=gone&ext=JPG"))}});
  // pushToTransferAssets runs on its own thread while the test pumps the run loop until
  // WIFISendReady fires, with a limit of 30.
  std::thread builder([&] { send->pushToTransferAssets(picks); });
  EXPECT_TRUE(test::runUntil([&] { return recorder->ready.load(); }, 30));
  builder.join();
  // Drains work queued behind the ready call before the counts are read.
  test::runPendingWork();

  // Began counts every pick, the missing one included; only the two readable files are kept, with
  // their sizes taken from the library.
  EXPECT_EQ(recorder->began, 3);
  ASSERT_EQ(send->wifiFiles.size(), 2u);
  EXPECT_EQ(send->wifiFiles[0].fileLength, 1234u);
  EXPECT_EQ(send->wifiFiles[0].assetsURL, assets[0]->url().absoluteString());
  EXPECT_EQ(send->wifiFiles[1].fileLength, 77u);
  ASSERT_EQ(recorder->errors.size(), 1u);
  // The missing asset is reported with code 2014 and a message starting with file stat error.
  EXPECT_EQ(recorder->errors[0].rfind("2014 file stat error: [ ", 0), 0u);
  // A second call on the same WIFISend throws std::logic_error.
  EXPECT_THROW(send->pushToTransferAssets(picks), std::logic_error);
}

TEST(WIFIProtocolTest, OfferedFileTableServesOnlyWhatTheOfferedPeerAccepted) {
  WIFIOfferTable table;
  std::vector<ShareFileInfo> files = {protocolFile("a", 1), protocolFile("b", 2)};
  files[0].wifiFileUUID = "A";
  files[1].wifiFileUUID = "B";
  table.offer(files, "tok", "uuid:peer", "10.0.0.2");
  EXPECT_TRUE(table.isWaitingForAnswer());
  EXPECT_FALSE(table.fileForRequest("tok", "peer", "10.0.0.2", "A"));  // not accepted yet

  auto answer = files;
  answer[0].accept = 1;
  answer[1].accept = 0;
  // Only the device the offer went to can answer, and only once; the accepted subset is the files
  // marked 1, here just A.
  EXPECT_FALSE(table.acceptSubset(answer, "uuid:other"));  // another device answering
  auto accepted = table.acceptSubset(answer, "uuid:peer");
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->size(), 1u);
  EXPECT_FALSE(table.acceptSubset(answer, "uuid:peer"));  // answered once

  struct Request {
    const char* token;
    const char* device;
    const char* address;
    const char* uuid;
    bool served;
  };
  // A file is served only when token, device, address and UUID all match and the file was
  // accepted; the device is given here without the uuid: prefix, and an empty token or device
  // never matches.
  const Request requests[] = {
      {"tok", "peer", "10.0.0.2", "A", true},   {"tok", "peer", "10.0.0.2", "B", false},
      {"tok2", "peer", "10.0.0.2", "A", false}, {"", "peer", "10.0.0.2", "A", false},
      {"tok", "other", "10.0.0.2", "A", false}, {"tok", "peer", "10.0.0.3", "A", false},
      {"tok", "", "10.0.0.2", "A", false},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(std::string(r.token) + "/" + r.device + "/" + r.address + "/" + r.uuid);
    EXPECT_EQ(table.fileForRequest(r.token, r.device, r.address, r.uuid).has_value(), r.served);
  }

  auto served = table.fileForRequest("tok", "peer", "10.0.0.2", "A");
  std::vector<std::pair<int, int>> sent;
  table.setSentHandler([&](int count, int of) { sent.emplace_back(count, of); });
  // A whole reply that takes the one byte of A, span 0 to 1.
  auto takenWhole = [&](std::uint64_t generation) {
    table.replyBegan(generation);
    table.replyEnded(generation, "A", {{0, 1}}, true);
  };
  // A reply tagged with a generation other than the served one is ignored.
  takenWhole(served->generation + 1);  // a stale reply
  EXPECT_TRUE(sent.empty());
  takenWhole(served->generation);
  // A second full reply for the same file does not count it again: the sent handler reports 1 of 1
  // once.
  takenWhole(served->generation);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(1, 1));
  // Complete: nothing is served any more.
  EXPECT_FALSE(table.isAccepted());
  EXPECT_FALSE(table.isServable("A", served->generation));

  // A refusal empties the table; a new offer replaces the old one.
  table.offer(files, "tok", "uuid:peer", "10.0.0.2");
  answer[0].accept = 0;
  accepted = table.acceptSubset(answer, "uuid:peer");
  ASSERT_TRUE(accepted);
  // Accepting nothing gives an empty subset, not a failure, and empties the table.
  EXPECT_TRUE(accepted->empty());
  EXPECT_TRUE(table.files().empty());
  table.offer(files, "tok", "uuid:peer", "10.0.0.2");
  std::vector<ShareFileInfo> other = {protocolFile("c", 3)};
  other[0].wifiFileUUID = "C";
  // A new offer drops the earlier offer's files.
  table.offer(other, "tok3", "uuid:peer", "10.0.0.2");
  EXPECT_FALSE(table.fileForUUID("A"));
  EXPECT_TRUE(table.fileForUUID("C"));
}

// What the peer took of a file, over one or more replies, decides whether it was sent.
TEST(WIFIProtocolTest, AFileIsSentOnceItsRepliesHadThePeerTakeEveryByte) {
  using Spans = std::vector<WIFIOfferTable::ByteSpan>;
  struct Reply {
    Spans taken;
    bool whole;
  };
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool sent;
    int cuts;
  };
  // Spans are half-open byte ranges of A, which has 100 bytes; A is sent once the spans of its
  // replies cover it, in any order, and each reply that ends with A still not covered counts as a
  // cut. So 0-33 then 33-100 counts one cut and sends, while 0-33 then 40-100 leaves 33-40 missing
  // and counts two.
  const Case cases[] = {
      {"a whole reply taken", {{{{0, 100}}, true}}, true, 0},
      {"a whole reply cut at a third", {{{{0, 33}}, false}}, false, 1},
      {"cut, then the rest by range", {{{{0, 33}}, false}, {{{33, 100}}, false}}, true, 1},
      {"cut, then a range leaving a gap", {{{{0, 33}}, false}, {{{40, 100}}, false}}, false, 2},
      {"ranges taken out of order", {{{{50, 100}}, false}, {{{0, 60}}, false}}, true, 1},
      {"nothing taken", {{{}, false}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WIFIOfferTable table;
    std::vector<ShareFileInfo> files = {protocolFile("a", 100), protocolFile("b", 5)};
    files[0].wifiFileUUID = "A";
    files[1].wifiFileUUID = "B";
    // Both files are accepted, so the sent handler's total is 2 and the table stays accepted while
    // B is outstanding.
    files[0].accept = files[1].accept = 1;
    table.offer(files, "tok", "uuid:peer", "10.0.0.2");
    ASSERT_TRUE(table.acceptSubset(files, "uuid:peer"));
    int sent = 0;
    int cuts = 0;
    table.setSentHandler([&](int count, int of) {
      sent = count;
      EXPECT_EQ(of, 2);
    });
    table.setCutHandler([&] { ++cuts; });
    auto served = table.fileForRequest("tok", "peer", "10.0.0.2", "A");
    ASSERT_TRUE(served);
    for (const Reply& reply : c.replies) {
      table.replyBegan(served->generation);
      // liveReplies counts replies between replyBegan and replyEnded.
      EXPECT_EQ(table.liveReplies(), 1);
      table.replyEnded(served->generation, "A", reply.taken, reply.whole);
      EXPECT_EQ(table.liveReplies(), 0);
    }
    EXPECT_EQ(sent, c.sent ? 1 : 0);
    EXPECT_EQ(cuts, c.cuts);
    EXPECT_TRUE(table.isAccepted());  // file B is still to come
  }
}

TEST(WIFIProtocolTest, NegotiationHandlersKeepBusyPendingAndWithdrawnStateApart) {
  WIFIOfferTable table;
  WIFINegotiationState state;
  std::string list =
      "<ShareFileInfoList><ShareFileInfo><fileName>a</fileName><fileUUID>A</fileUUID>"
      "<fileSize>5</fileSize></ShareFileInfo></ShareFileInfoList>";
  // The third field is the caller's address.
  WIFIIncomingAction offer{"FileShareReq", {{"inUuid", "P"}, {"inFiles", list}}, "10.0.0.2"};

  // An offer while idle asks the user, answers outRetCode 0 and makes the receiver busy; with no
  // listed peers the peer gets the fallback name.
  auto outcome = WIFIActions::actionReceived(offer, state, {}, table);
  EXPECT_EQ(outcome.effect, WIFIActionOutcome::Effect::AskUser);
  EXPECT_EQ(outcome.outArguments["outRetCode"], "0");
  EXPECT_EQ(outcome.peerName, "未知设备");
  EXPECT_EQ(outcome.fileCount, 1);
  EXPECT_TRUE(state.isBusy);

  // Busy: "409", and the pending offer stays.
  WIFIIncomingAction second{"FileShareReq", {{"inUuid", "Q"}, {"inFiles", list}}, "10.0.0.3"};
  outcome = WIFIActions::actionReceived(second, state, {}, table);
  EXPECT_EQ(outcome.outArguments["outRetCode"], "409");
  EXPECT_EQ(outcome.effect, WIFIActionOutcome::Effect::None);
  EXPECT_EQ(state.fileReqInfo->uuid, "P");

  // A cancel from someone else changes nothing; the offering peer's resets.
  WIFIIncomingAction foreign{"FileShareCancelReq", {{"inUuid", "Q"}}, "10.0.0.3"};
  EXPECT_EQ(WIFIActions::actionReceived(foreign, state, {}, table).effect,
            WIFIActionOutcome::Effect::None);
  WIFIIncomingAction own{"FileShareCancelReq", {{"inUuid", "P"}}, "10.0.0.2"};
  EXPECT_EQ(WIFIActions::actionReceived(own, state, {}, table).effect,
            WIFIActionOutcome::Effect::PeerCancelled);

  // An empty or broken list is refused without asking.
  WIFINegotiationState idle;
  WIFIIncomingAction empty{
      "FileShareReq",
      {{"inUuid", "P"}, {"inFiles", "<ShareFileInfoList></ShareFileInfoList>"}},
      "10.0.0.2"};
  outcome = WIFIActions::actionReceived(empty, idle, {}, table);
  EXPECT_EQ(outcome.effect, WIFIActionOutcome::Effect::RefuseWithoutAsking);
  EXPECT_FALSE(idle.isBusy);

  // Sender: an answer to a withdrawn offer is refused with the fault; a live one is taken.
  WIFIIncomingAction answer{"FileShareAcceptOrDeny",
                            {{"inUuid", "P"},
                             {"inSeq", "123"},
                             {"inFiles",
                              "<ShareFileInfoList><ShareFileInfo><fileUUID>A</fileUUID>"
                              "<accept>1</accept></ShareFileInfo></ShareFileInfoList>"}},
                            "10.0.0.2"};
  // A state built with true and no fileReqInfo.
  WIFINegotiationState sender{true, std::nullopt};
  // With no offer in the table the answer is refused: answer is false.
  EXPECT_FALSE(WIFIActions::actionReceived(answer, sender, {}, table).answer);
  ShareFileInfo a = protocolFile("a", 5);
  a.wifiFileUUID = "A";
  table.offer({a}, "tok", "uuid:P", "10.0.0.2");
  // Once the table holds an offer to uuid:P, P's answer accepting A is taken, inSeq is echoed as
  // outSeq, and the table is accepted.
  outcome = WIFIActions::actionReceived(answer, sender, {}, table);
  EXPECT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.effect, WIFIActionOutcome::Effect::PeerAccepted);
  EXPECT_EQ(outcome.outArguments["outRetCause"], "doing");
  EXPECT_EQ(outcome.outArguments["outSeq"], "123");
  EXPECT_TRUE(table.isAccepted());
  table.clear();
  // Clearing the table makes the same answer fail again.
  EXPECT_FALSE(WIFIActions::actionReceived(answer, sender, {}, table).answer);

  // The receiver's cancel: one that marks a file of the transfer 0 says it was not kept; one
  // that marks every file 1 (as the protocol's cancel does), or marks 0 a file of no transfer
  // here, calls the transfer off.
  struct CancelCase {
    const char* list;
    WIFIActionOutcome::Effect effect;
  };
  for (const CancelCase& c : {
           CancelCase{"<ShareFileInfoList><ShareFileInfo><fileUUID>A</fileUUID><accept>0</accept>"
                      "</ShareFileInfo></ShareFileInfoList>",
                      WIFIActionOutcome::Effect::PeerFailed},
           CancelCase{"<ShareFileInfoList><ShareFileInfo><fileUUID>A</fileUUID><accept>1</accept>"
                      "</ShareFileInfo></ShareFileInfoList>",
                      WIFIActionOutcome::Effect::PeerCancelled},
           CancelCase{"<ShareFileInfoList><ShareFileInfo><fileUUID>Z</fileUUID><accept>0</accept>"
                      "</ShareFileInfo></ShareFileInfoList>",
                      WIFIActionOutcome::Effect::PeerCancelled},
           CancelCase{"", WIFIActionOutcome::Effect::PeerCancelled},
       }) {
    SCOPED_TRACE(c.list);
    // Each case starts from a fresh offer and an accepted answer.
    table.offer({a}, "tok", "uuid:P", "10.0.0.2");
    WIFINegotiationState moving{true, std::nullopt};
    ASSERT_EQ(WIFIActions::actionReceived(answer, moving, {}, table).effect,
              WIFIActionOutcome::Effect::PeerAccepted);
    WIFIIncomingAction cancel{
        "FileShareCancelReq", {{"inUuid", "P"}, {"inFiles", c.list}}, "10.0.0.2"};
    EXPECT_EQ(WIFIActions::actionReceived(cancel, moving, {}, table).effect, c.effect);
    // Whatever the cancel says, the transfer is no longer accepted after it.
    EXPECT_FALSE(table.isAccepted());
  }

  // The receiver's word that it kept every file: the answer accepting them all, from it.
  FileReqInfo held = FileReqInfo::initWithDictionary(answer.arguments);
  // receiverKeptEveryFile gives PeerKept with outRetCode 0 when the answer comes from the held
  // offer's peer and marks every held file 1.
  auto kept = WIFIActions::receiverKeptEveryFile(answer, held);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->effect, WIFIActionOutcome::Effect::PeerKept);
  EXPECT_EQ(kept->outArguments["outRetCode"], "0");
  WIFIIncomingAction other = answer;
  other.arguments["inUuid"] = "Q";
  // An answer from another peer gives nothing.
  EXPECT_FALSE(WIFIActions::receiverKeptEveryFile(other, held));
  WIFIIncomingAction refusal = answer;
  refusal.arguments["inFiles"] =
      "<ShareFileInfoList><ShareFileInfo><fileUUID>A</fileUUID><accept>0</accept>"
      "</ShareFileInfo></ShareFileInfoList>";
  EXPECT_FALSE(WIFIActions::receiverKeptEveryFile(refusal, held));
  held.files.push_back(held.files.front());
  held.files.back().wifiFileUUID = "B";
  // A held file that the answer does not mention means not every file was kept.
  EXPECT_FALSE(WIFIActions::receiverKeptEveryFile(answer, held));
}

}  // namespace
}  // namespace lumra
