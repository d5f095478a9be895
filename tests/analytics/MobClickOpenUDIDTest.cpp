/*
 * Checks how the shared device identifier is read, agreed on and stored across named pasteboard
 * slots that several apps share. Each app keeps a copy in one slot and in its own user defaults; a
 * new app counts the identifiers it finds, takes the one most slots hold and writes it into the
 * first free slot. Slots that cannot be read, including a crafted file that would blow up when
 * expanded, count as free and are overwritten. The value is cached per process, can be swapped for
 * zeros by opting out, and is reported with a code that says how it was found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "analytics/MobClickOpenUDID.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSKeyedArchiver.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIPasteboard.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Two different 40-character identifiers, so that votes between slots can be counted.
const std::string kIdA(40, 'a');
const std::string kIdB(40, 'b');

std::string slotName(int index) { return MobClickOpenUDID::kSlotPrefix + std::to_string(index); }

// Another app's copy of the identifier in a slot.
void fillSlot(int index, const std::string& id) {
  // The slot is created if missing, and the copy is marked as coming from another app.
  auto slot = UIPasteboard::pasteboardWithNameCreate(slotName(index), true);
  ASSERT_TRUE(slot);
  MobClickOpenUDID::setDictForPasteboard(
      Value::Dictionary{{"OpenUDID", Value(id)}, {"OpenUDID_appUID", Value("other-app")}}, *slot);
}

class MobClickOpenUDIDTest : public ::testing::Test {
 protected:
  void SetUp() override { MobClickOpenUDID::resetForTesting(); }
  void TearDown() override {
    MobClickOpenUDID::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
  }
  test::TempSandbox sandbox;
};

TEST_F(MobClickOpenUDIDTest, ANewAppTakesTheFirstFreeSlotAndTheMajorityIdentifier) {
  // Slots 0 to 2 hold A and slots 3 and 4 hold B, so A wins three votes to two; slot 5 is left
  // empty.
  for (int i = 0; i < 5; ++i) fillSlot(i, i < 3 ? kIdA : kIdB);
  // A corrupt slot counts as empty, but only after the first free one.
  {
    auto corrupt = UIPasteboard::pasteboardWithNameCreate(slotName(6), true);
    corrupt->setDataForPasteboardType(Data{'n', 'o', 't'}, MobClickOpenUDID::kPasteboardType);
  }

  Error error;
  // The error argument carries a status code even on success.
  EXPECT_EQ(MobClickOpenUDID::valueWithError(&error), kIdA);
  EXPECT_EQ(error.code, MobClickOpenUDID::kRetrieved);

  auto taken = UIPasteboard::pasteboardWithNameCreate(slotName(5), false);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->persistent());
  Value::Dictionary copy = MobClickOpenUDID::getDictFromPasteboard(*taken);
  EXPECT_EQ(copy["OpenUDID"], Value(kIdA));
  EXPECT_EQ(copy["OpenUDID_slot"], Value(slotName(5)));
  Value local = NSUserDefaults::standardUserDefaults()->objectForKey("OpenUDID");
  EXPECT_EQ(local["OpenUDID"], Value(kIdA));
  EXPECT_EQ(local["OpenUDID_slot"], Value(slotName(5)));
  // The new copy goes into slot 5, the first free slot, so slot 7 past the corrupt slot 6 is never
  // created.
  EXPECT_FALSE(UIPasteboard::pasteboardWithNameCreate(slotName(7), false));

  // The folder of the slots is the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat((sandbox.root() + "/Library/Pasteboards").c_str(), &info), 0);
  // Only the owner's permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The identifier stored locally wins over the slots; a differing majority is a discrepancy.
  MobClickOpenUDID::resetForTesting();
  for (int i = 0; i < 5; ++i) fillSlot(i, kIdB);
  EXPECT_EQ(MobClickOpenUDID::valueWithError(&error), kIdA);
  EXPECT_EQ(error.code, MobClickOpenUDID::kDiscrepancy);
}

TEST_F(MobClickOpenUDIDTest, ACorruptSlotCountsAsEmpty) {
  struct Case {
    const char* what;
    std::optional<Data> contents;
  } cases[] = {
      {"not an archive", Data{'n', 'o', 't'}},
      {"an archived array", NSKeyedArchiver::archivedDataWithRootObject(Value(Value::Array{}))},
      {"no identifier", NSKeyedArchiver::archivedDataWithRootObject(
                            Value(Value::Dictionary{{"OpenUDID_appUID", Value("other-app")}}))},
      {"an identifier that is no text", NSKeyedArchiver::archivedDataWithRootObject(
                                            Value(Value::Dictionary{{"OpenUDID", Value(7)}}))},
  };
  // Each case gets its own sandbox and fresh defaults, so no identifier carries over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempSandbox own;
    MobClickOpenUDID::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
    // Every case fills `contents`; the optional only lets the table hold data built in different
    // ways.
    ASSERT_TRUE(c.contents);
    // Slot 0 holds B and slots 2 and 3 hold A, so A wins two to one while slot 1, the corrupt one,
    // is the first free slot.
    fillSlot(0, kIdB);
    auto corrupt = UIPasteboard::pasteboardWithNameCreate(slotName(1), true);
    corrupt->setDataForPasteboardType(*c.contents, MobClickOpenUDID::kPasteboardType);
    fillSlot(2, kIdA);
    fillSlot(3, kIdA);
    // The corrupt slot neither votes nor stays taken: this app writes its copy there.
    EXPECT_EQ(MobClickOpenUDID::value(), kIdA);
    EXPECT_EQ(MobClickOpenUDID::getDictFromPasteboard(*corrupt)["OpenUDID"], Value(kIdA));
    EXPECT_FALSE(UIPasteboard::pasteboardWithNameCreate(slotName(4), false));
  }
}

// A pasteboard file of under 150 bytes, {"persistent": true, "x": [A19, A18]} where each A holds
// the next one twice down to A0 = 1: 1.6 million values when expanded.
Data expandingSlotFile() {
  // Object indexes follow the order of this list; each array pushed at step i sits at index 5 + i
  // and names the next object, 6 + i, twice, so the chain ends at the object appended after the
  // loop.
  std::vector<Data> objects = {{0xD2, 1, 2, 3, 4},
                               {0x5A, 'p', 'e', 'r', 's', 'i', 's', 't', 'e', 'n', 't'},
                               {0x51, 'x'},
                               {0x09},
                               {0xA2, 5, 6}};
  for (std::uint8_t i = 0; i < 19; ++i) {  // A19 to A1
    objects.push_back({0xA2, static_cast<std::uint8_t>(6 + i), static_cast<std::uint8_t>(6 + i)});
  }
  objects.push_back({0x10, 0x01});
  Data out = DataFromString("bplist00");
  std::vector<std::uint8_t> offsets;
  for (const Data& o : objects) {
    // Each offset is stored in a single byte, which matches the width of 1 written below and holds
    // because the whole file stays under 256 bytes.
    offsets.push_back(static_cast<std::uint8_t>(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const std::size_t table = out.size();
  out.insert(out.end(), offsets.begin(), offsets.end());
  // The trailer: six zero bytes, the two widths, then the object count, the top object index 0 and
  // the table's position, each as an 8-byte big-endian number.
  out.insert(out.end(), 6, 0);
  out.insert(out.end(), {1, 1});  // offset and reference widths
  for (std::uint64_t v : {std::uint64_t{objects.size()}, std::uint64_t{0}, std::uint64_t{table}}) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

TEST_F(MobClickOpenUDIDTest, ASlotThatExpandsCountsAsFreeAndIsReplacedWhole) {
  const std::string folder = sandbox.root() + "/Library/Pasteboards";
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(folder, true));
  const std::string path = folder + "/" + slotName(0);
  // The file is written straight into the slot folder, bypassing the pasteboard API.
  ASSERT_TRUE(DataWriteToFile(expandingSlotFile(), path, true, nullptr));

  const std::string id = MobClickOpenUDID::value();
  ASSERT_EQ(id.size(), 40u);
  auto slot = UIPasteboard::pasteboardWithNameCreate(slotName(0), false);
  ASSERT_TRUE(slot);
  EXPECT_EQ(MobClickOpenUDID::getDictFromPasteboard(*slot)["OpenUDID"], Value(id));
  EXPECT_TRUE(slot->persistent());
  std::optional<Data> file = DataWithContentsOfFile(path, nullptr);
  ASSERT_TRUE(file);
  // A size this small shows that the slot was replaced by a fresh copy and not rewritten from its
  // expanded contents.
  EXPECT_LT(file->size(), 4096u);
}

TEST_F(MobClickOpenUDIDTest, FreshIdentifiersAndOptingOut) {
  const std::string fresh = MobClickOpenUDID::value();
  ASSERT_EQ(fresh.size(), 40u);
  // A fresh identifier is 40 lowercase hexadecimal characters.
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
  // Each call to the generator makes a new value, so the cached one differs from it.
  EXPECT_NE(MobClickOpenUDID::generateFreshOpenUDID(), fresh);
  // Computed once per process.
  Error error;
  EXPECT_EQ(MobClickOpenUDID::valueWithError(&error), fresh);
  EXPECT_EQ(error.userInfo["description"], Value("OpenUDID in cache from first call"));

  MobClickOpenUDID::setOptOut(true);
  // Opting out hides the cached identifier behind 40 zeros; opting back in returns the same cached
  // value.
  EXPECT_EQ(MobClickOpenUDID::valueWithError(&error), std::string(40, '0'));
  EXPECT_EQ(error.code, MobClickOpenUDID::kOptedOut);
  MobClickOpenUDID::setOptOut(false);
  EXPECT_EQ(MobClickOpenUDID::value(), fresh);
}

}  // namespace
}  // namespace lumra
