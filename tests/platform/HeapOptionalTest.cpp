/*
 * Checks that HeapOptional converts to and from std::optional, tests as a bool, and gives access
 * through * and ->. It also checks value semantics: copy construction and copy assignment give
 * independent values, a move keeps the contents, and assigning nullopt or an empty optional
 * empties it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Foundation/HeapOptional.h"

namespace lumra {
namespace {

TEST(HeapOptionalTest, ReadsLikeAnOptionalAndCopiesDeeply) {
  HeapOptional<std::string> text;
  EXPECT_FALSE(text);
  EXPECT_EQ(std::optional<std::string>(text), std::nullopt);

  text = std::optional<std::string>("first");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 5u);

  HeapOptional<std::string> copy = text;
  *copy = "changed";
  EXPECT_EQ(*text, "first");
  EXPECT_EQ(std::optional<std::string>(copy), "changed");

  copy = text;  // assignment copies too
  *text = "again";
  EXPECT_EQ(*copy, "first");

  HeapOptional<std::string> moved = std::move(copy);
  EXPECT_EQ(*moved, "first");

  moved = std::nullopt;
  EXPECT_FALSE(moved.has_value());
  moved = std::optional<std::string>();
  EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace lumra
