#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <limits>
#include <thread>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {
namespace {

TEST(ValueTest, NumbersCompareByValueAcrossKinds) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()),
            Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_EQ(Value::decimal("1.5"), Value(1.5));
}

TEST(ValueTest, LenientConversionsFollowThePlatform) {
  struct Row {
    Value v;
    bool b;
    std::int64_t i;
  } rows[] = {
      {Value("  42abc"), true, 42}, {Value("-7"), true, -7}, {Value("yes"), true, 0},
      {Value("0"), false, 0},       {Value(2.9), true, 2},   {Value(), false, 0},
      {Value("T"), true, 0},        {Value("009"), true, 9},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.v.boolValue(), r.b) << r.v.stringValue();
    EXPECT_EQ(r.v.int64Value(), r.i) << r.v.stringValue();
  }
  EXPECT_EQ(Value(0.1).stringValue(), "0.1");
  EXPECT_EQ(Value(3.0).stringValue(), "3");
  EXPECT_EQ(Value::decimal("1e400").stringValue(), "1e400");
}

// Ids, sizes and times arrive as text; plain digit runs around the lengths where 64-bit
// integers and doubles stop being exact must read exactly as the C library reads them.
TEST(ValueTest, NumericTextReadsAsTheCLibraryDoes) {
  const char* texts[] = {
      "",
      "0",
      "0000000000000000000000042",
      "1765600000",
      "999999999999999",       // 15 digits: exact as a double
      "9007199254740993",      // 16 digits: a double rounds it
      "123456789012345678",    // 18 digits
      "9223372036854775807",   // 19 digits, the largest signed value
      "9223372036854775808",   // 19 digits: saturates signed
      "9999999999999999999",   // 19 digits
      "18446744073709551615",  // 20 digits, the largest unsigned value
      "18446744073709551616",  // saturates unsigned
      "99999999999999999999999",
      " 12",
      "-5",
      "+7",
      "12abc",
      "1.5",
      "1e3",
  };
  for (const char* text : texts) {
    Value v(text);
    EXPECT_EQ(v.int64Value(), std::strtoll(text, nullptr, 10)) << text;
    EXPECT_EQ(v.uint64Value(), std::strtoull(text, nullptr, 10)) << text;
    EXPECT_EQ(v.doubleValue(), std::strtod(text, nullptr)) << text;
  }
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  Value::Dictionary d{{"b", 1}, {"a", 2}};
  d.set("c", 3);
  d.set("b", 4);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d["b"], Value(4));
  EXPECT_TRUE(d["missing"].isNull());
  EXPECT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "c"}));
}

TEST(ValueTest, LargeDictionaryLookupsSurviveEditsAndCopies) {
  Value::Dictionary d;
  for (int i = 0; i < 100; ++i) d.set("k" + std::to_string(i), i);
  EXPECT_EQ(d["k57"], Value(57));
  d.erase("k10");
  d.emplace("k99") = Value("x");
  Value::Dictionary copy = d;
  EXPECT_EQ(copy["k11"], Value(11));
  EXPECT_EQ(copy["k99"], Value("x"));
  EXPECT_FALSE(copy.contains("k10"));
  EXPECT_EQ(copy, d);
  EXPECT_EQ(copy.size(), 99u);
}

TEST(ValueTest, DictionaryFromDistinctEntriesKeepsTheirOrderAndLooksUp) {
  std::vector<Value::Dictionary::Entry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"k" + std::to_string(i), i});
  Value::Dictionary d = Value::Dictionary::fromDistinctEntries(std::move(entries));
  EXPECT_EQ(d.size(), 20u);
  EXPECT_EQ(d.keys().front(), "k0");
  EXPECT_EQ(d["k19"], Value(19));  // past the size where look-ups build the index
  d.set("k3", 33);
  d.set("late", "x");
  EXPECT_EQ(d.size(), 21u);
  EXPECT_EQ(d["k3"], Value(33));
  EXPECT_EQ(d["late"], Value("x"));
}

TEST(ValueTest, ThreadsReadOneDictionaryAtOnce) {
  // A reply read by two threads at once: the first look-ups of both build the index.
  Value::Dictionary source;
  for (int i = 0; i < 10000; ++i) source.set("k" + std::to_string(i), i);
  // Moving and copying leave dictionaries that build their index afresh.
  Value::Dictionary moved = std::move(source);
  for (int round = 0; round < 8; ++round) {
    const Value::Dictionary shared = moved;
    std::latch start(2);
    std::atomic<int> found{0};
    auto reader = [&](int from) {
      start.arrive_and_wait();
      for (int i = from; i < 10000; i += 2) {
        const Value* v = shared.find("k" + std::to_string(i));
        if (v && v->int64Value() == i) found.fetch_add(1, std::memory_order_relaxed);
      }
    };
    std::thread a(reader, 0), b(reader, 1);
    a.join();
    b.join();
    EXPECT_EQ(found.load(), 10000);
    EXPECT_EQ(shared.find("absent"), nullptr);
  }
}

TEST(ValueTest, ContainersHaveValueSemantics) {
  Value a = Value::Array{1, "two", Value{{"k", Value::Array{}}}};
  Value b = a;
  b.array()->push_back(4);
  EXPECT_EQ(a.array()->size(), 3u);
  EXPECT_EQ(a[1], Value("two"));
  EXPECT_TRUE(a[2]["k"].isArray());
  EXPECT_TRUE(a[9].isNull());
  EXPECT_TRUE(a["k"].isNull());
}

// A caller often keeps only a part of a reply in the variable that held the reply
// (reply = reply["data"]): the part lives inside what the assignment replaces.
TEST(ValueTest, AValueTakesAMemberOfItselfByCopyOrMove) {
  const Value data{{"dirs", Value::Array{Value{{"id", "1"}}, Value{{"id", "2"}}}},
                   {"files", Value::Array{"a", "b", "c"}}};
  const Value reply{{"data", data}, {"err_code", 0}, {"err_msg", "ok"}};
  auto member = [](Value& v, int index) -> Value& {
    return v.isArray() ? (*v.array())[static_cast<std::size_t>(index)]
                       : (v.dictionary()->begin() + index)->value;
  };
  struct Row {
    Value whole;
    int index;  // of the member kept
  } rows[] = {
      {reply, 0},                                // a dictionary from a dictionary
      {Value::Array{reply, 1}, 0},               // a dictionary from an array
      {Value::Array{Value::Array{1, 2, 3}}, 0},  // an array from an array
      {reply, 1},                                // a number from a dictionary
      {Value{{"k", Value::Array{"long enough to own its text"}}}, 0},
  };
  for (Row& row : rows) {
    const Value expected = member(row.whole, row.index);
    Value copied = row.whole;
    copied = member(copied, row.index);
    EXPECT_EQ(copied, expected);
    Value moved = row.whole;
    moved = std::move(member(moved, row.index));
    EXPECT_EQ(moved, expected);
  }
  Value::Dictionary copied = *reply.dictionary();
  copied = *copied.begin()->value.dictionary();
  EXPECT_EQ(Value(copied), data);
  Value::Dictionary moved = *reply.dictionary();
  moved = std::move(*moved.begin()->value.dictionary());
  EXPECT_EQ(Value(moved), data);
}

// A reply nested as deep as a parser allows, freed on a thread with a small stack: freeing
// must not take a frame per level.
TEST(ValueTest, DeeplyNestedValuesAreFreedWithoutDeepRecursion) {
  auto buildAndFree = +[](void*) -> void* {
    Value value = "leaf";
    for (int level = 0; level < 100000; ++level) {
      if (level % 2 == 0) {
        Value::Array array;
        array.push_back(std::move(value));
        value = Value(std::move(array));
      } else {
        Value::Dictionary dictionary;
        dictionary.set("k", std::move(value));
        value = Value(std::move(dictionary));
      }
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, buildAndFree, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(ErrorTest, DescriptionFallsBackToTheGenericSentence) {
  EXPECT_EQ(Error::withDescription("D", 3, "bad").localizedDescription(), "bad");
  EXPECT_NE(Error("D", 3).localizedDescription().find("D error 3"), std::string::npos);
}

}  // namespace
}  // namespace lumra
