// The insertion sort for nearly sorted tables must give exactly what std::stable_sort gives,
// on the orders it is fast for and on those that exhaust its move budget.
#include "engine/nearly_sorted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<int, int>;  // (key, original place): ties show whether order is kept

std::vector<Entry> Entries(const std::vector<int>& keys) {
  std::vector<Entry> out;
  for (size_t i = 0; i < keys.size(); ++i) out.emplace_back(keys[i], static_cast<int>(i));
  return out;
}

// Presentation times of a stream with `bFrames` B-frames per reference frame, in decode order.
std::vector<int> DecodeOrderPts(int count, int bFrames) {
  std::vector<int> pts;
  for (int at = 0; at < count; at += bFrames + 1) {
    pts.push_back(at + bFrames);
    for (int b = 0; b < bFrames; ++b) pts.push_back(at + b);
  }
  return pts;
}

TEST(NearlySorted, SortsLikeStableSort) {
  std::mt19937 random(7);
  std::vector<int> shuffled(5000);
  for (int& k : shuffled) k = static_cast<int>(random() % 300);  // many ties
  std::vector<int> reversed(5000);
  for (size_t i = 0; i < reversed.size(); ++i) reversed[i] = static_cast<int>(reversed.size() - i);
  struct Case {
    const char* what;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one", {4}},
      {"sorted", {1, 2, 3, 4, 5}},
      {"ties", {2, 1, 2, 1, 2, 1}},
      {"two B-frames", DecodeOrderPts(3000, 2)},
      {"B-pyramid", DecodeOrderPts(3000, 7)},
      {"shuffled (budget runs out)", shuffled},
      {"reversed (budget runs out)", reversed},
      {"one far out of place",
       [] {
         std::vector<int> k(2000);
         for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<int>(i);
         k.back() = -1;
         return k;
       }()},
  };
  // Comparing keys only, so that stability decides the order of ties.
  auto byKey = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> expected = Entries(c.keys), got = expected;
    std::stable_sort(expected.begin(), expected.end(), byKey);
    vkp::engine::SortNearlySorted(got.begin(), got.end(), byKey);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
