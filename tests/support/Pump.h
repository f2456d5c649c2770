#pragma once
// PumpUntil: calls ORB::Engine::Frame() on this thread (the test's "main thread")
// until done() holds; true when it did. realTimeLimit is a safety net against a hung
// test, never a statement about speed.
//
//   bool finished = false;
//   ORB::Http2::Get(url, [&](bool ok, const std::string&, const auto&) { finished = true; });
//   ASSERT_TRUE(ORB::Test::PumpUntil([&] { return finished; }));
#include <chrono>
#include <functional>

namespace ORB::Test {

bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds realTimeLimit = std::chrono::seconds(10));

// Waits for every file write queued so far to land, then runs the main-thread work
// their completions posted (and what that work posts in turn), without a frame's HTTP.
// For a test that looks at the disk or the logs right after a change.
void LandFileWrites();

}  // namespace ORB::Test
