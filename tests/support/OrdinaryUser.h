#pragma once
// Runs part of a test as an ordinary user, so permission checks apply even
// when the tests run as root (as they do in CI): a root process reads every
// file whatever its mode.
//
// As root the body runs in a forked child that hands `ownFolder` (and
// everything in it) to the user "nobody", drops to that user for good and
// then runs the body there; the folder is the child's own, as a user's
// settings folder is. Failures inside the body are reported by the child as
// they happen and make the result a failure. Not as root, the body simply runs
// in this process.
//
// The body must not start threads that outlive it, and only single-threaded
// tests may use this (a fork copies just the calling thread).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace quorvid::test {

testing::AssertionResult runAsOrdinaryUser(const std::filesystem::path& ownFolder,
                                           const std::function<void()>& body);

} // namespace quorvid::test
