/*
 * Checks the two containers the decoder builds, JKDictionary and JKArray, reading results back
 * through Kinds, whose expected text tags each value with a kind letter such as i for integer or s
 * for string. The JKDictionary tests cover its capacity table, its probing and duplicate handling
 * when built from decoder pairs, and setting and removing keys. The JKArray test covers its
 * bounds-checked edits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/YaxoMurmo/JKArray.h"
#include "core/YaxoMurmo/JKDictionary.h"
#include "tests/core/JSONKitTestSupport.h"

namespace lumra {
namespace {

using test::Kinds;

// Each row pairs a count with the slot count capacityForCount must return. Zero pairs need no
// table, and a table holds as many pairs as it has slots: 3 slots hold 3 pairs, while a 4th pair
// needs 7 slots.
TEST(JKDictionaryTest, CapacityComesFromThePrimeTable) {
  const struct {
    std::size_t count, capacity;
  } rows[] = {{0, 0},
              {1, 3},
              {3, 3},
              {4, 7},
              {6, 7},
              {7, 13},
              {10, 13},
              {1296, 1723},
              {1297, 2803},
              {355569362, 472907251},
              {355569363, 472907252}};
  for (const auto& r : rows) {
    // Streaming the count names the failing row, since all rows share one expectation.
    EXPECT_EQ(JKDictionary::capacityForCount(r.count), r.capacity) << r.count;
  }
}

// Pairs as the decoder hands them over, with hashes that collide to exercise the probing.
JKDictionary FromPairs(std::vector<std::string> keys, std::vector<std::uint32_t> hashes,
                       std::vector<Value> values) {
  return JKDictionary::fromPairs(keys, hashes, values);
}

TEST(JKDictionaryTest, PairsFromTheDecoderKeepFirstPlaceAndLastValue) {
  // No pairs build no table at all, not an empty one.
  const JKDictionary empty = FromPairs({}, {}, {});
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.count(), 0u);

  // Six pairs take 7 slots; "a", "b" and "c" share home slot 0, and "e", whose home is taken by
  // "d", wraps around the end.
  const JKDictionary d =
      FromPairs({"a", "b", "a", "c", "d", "e"}, {0, 7, 0, 14, 6, 13}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(d.capacity(), 7u);
  // Six pairs but five keys: the repeated "a" adds no second entry.
  EXPECT_EQ(d.count(), 5u);
  // "a" keeps its first position ahead of "b" yet carries 3, the value from its later pair.
  EXPECT_EQ(Kinds(Value(d.dictionary())), "{a:i3,b:i2,c:i4,d:i5,e:i6}");
  // Equal hashes alone do not make keys equal.
  EXPECT_EQ(Kinds(Value(FromPairs({"x", "y", "x"}, {5, 5, 5}, {1, 2, 3}).dictionary())),
            "{x:i3,y:i2}");
}

TEST(JKDictionaryTest, SettingAndRemovingKeys) {
  JKDictionary dictionary;
  EXPECT_EQ(dictionary.capacity(), 0u);
  // setObject takes the value first and the key second; the first key allocates the smallest table
  // of 3 slots.
  dictionary.setObject(1, "a");
  EXPECT_EQ(dictionary.capacity(), 3u);
  dictionary.setObject(2, "b");
  // Setting an existing key replaces its value in place, so count stays 2 and "a" stays first in
  // allKeys.
  dictionary.setObject(3, "a");
  EXPECT_EQ(dictionary.count(), 2u);
  EXPECT_EQ(dictionary.objectForKey("a")->int64Value(), 3);
  EXPECT_EQ(dictionary.objectForKey("c"), nullptr);
  EXPECT_EQ(dictionary.allKeys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Kinds(Value(dictionary.allValues())), "[i3,i2]");

  // Growing rebuilds at the table size for one more pair; removing keeps the table.
  dictionary.setObject(4, "c");
  // The fourth key no longer fits 3 slots, so the table is rebuilt at 7.
  dictionary.setObject(5, "d");
  EXPECT_EQ(dictionary.capacity(), 7u);
  dictionary.removeObjectForKey("a");
  // Removing a key that is absent leaves the dictionary as it was.
  dictionary.removeObjectForKey("missing");
  EXPECT_EQ(dictionary.capacity(), 7u);
  // takeValue hands over the entries in insertion order and leaves the dictionary empty with no
  // table.
  EXPECT_EQ(Kinds(dictionary.takeValue()), "{b:i2,c:i4,d:i5}");
  EXPECT_EQ(dictionary.count(), 0u);
  EXPECT_EQ(dictionary.capacity(), 0u);
}

TEST(JKArrayTest, MutationsCheckTheirIndexes) {
  // insertObject takes (value, index). Trace: [1,2] becomes [1,2,3] by appending at index 2 ==
  // count, then [0,1,2,3]. Index 5 is past count 4 and throws. The replace and remove then leave
  // [0,"one",2].
  JKArray array(Value::Array{1, 2});
  array.insertObject(3, 2);
  array.insertObject(0, 0);
  EXPECT_THROW(array.insertObject(9, 5), std::out_of_range);
  array.replaceObjectAtIndex(1, "one");
  array.removeObjectAtIndex(3);
  EXPECT_THROW(array.removeObjectAtIndex(3), std::out_of_range);
  EXPECT_THROW(array.replaceObjectAtIndex(3, 0), std::out_of_range);
  EXPECT_THROW(array.objectAtIndex(3), std::out_of_range);
  EXPECT_EQ(array.count(), 3u);
  EXPECT_EQ(Kinds(array.objectAtIndex(1)), "s'one'");
  // getObjects takes (start, length). (3,0) is an empty range at the end and allowed; (2,2) runs
  // past the end and (4,0) starts past it, so both throw.
  EXPECT_EQ(Kinds(Value(array.getObjects(1, 2))), "[s'one',i2]");
  EXPECT_EQ(Kinds(Value(array.getObjects(3, 0))), "[]");
  EXPECT_THROW(array.getObjects(2, 2), std::out_of_range);
  EXPECT_THROW(array.getObjects(4, 0), std::out_of_range);
  EXPECT_EQ(Kinds(array.takeValue()), "[i0,s'one',i2]");
}

}  // namespace
}  // namespace lumra
