#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Helpers of the tests that damage stored files the ways disks and crashes do.

namespace lumra::test {

// The bytes of the file at path; empty when it cannot be read.
std::string FileBytes(const std::string& path);
// The copies kept beside path (path ".kept-N"), sorted by name; none when its folder is missing.
std::vector<std::string> KeptCopies(const std::string& path);

// What may stand where a stored file should: its bytes, a folder (with "inside" in it), a FIFO,
// or a link to /dev/zero.
enum class StoredThing { kFile, kFolder, kFifo, kLinkToZero };

// Puts a thing of that kind at path (bytes are for a file).
void PlaceStoredThing(const std::string& path, StoredThing kind, const std::string& bytes = "");
// Checks (with EXPECT) that kept is what PlaceStoredThing put.
void ExpectKeptAsPlaced(const std::string& kept, StoredThing kind, const std::string& bytes = "");
// Runs body while this process may write no file past `bytes`, as on a full disk.
void WithFullDisk(std::size_t bytes, const std::function<void()>& body);

// Runs work in a forked copy of the test process and gives the text it returns: code that may
// hang or read without end (a store that is a FIFO, a link to /dev/zero) fails the case, not the
// run. nullopt when the copy spent a minute neither reporting nor working (twice), grew by
// 1 GiB beyond what it started with, or died.
std::optional<std::string> RunApart(const std::function<std::string()>& work);

}  // namespace lumra::test
