// Sorting tables that come almost in order: presentation times in decode order are sorted but
// for the few B-frames each reference frame is stored ahead of. A general sort of a two-hour
// stream's 180 000 entries costs more than the rest of its numbering; an insertion sort does
// it in one pass with a few moves per entry. Its moves are bounded: a table far from sorted
// (a damaged file, made-up timestamps) goes to std::stable_sort after at most
// kMovesPerEntry moves per entry, so the cost stays O(n log n) whatever the input.
//
// Stable, like std::stable_sort, so either path gives the same order. Threading: none of its
// own; the range is the caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace vkp::engine {

inline constexpr size_t kMovesPerEntry = 8;

template <class It, class Less>
void SortNearlySorted(It first, It last, Less less) {
  const size_t n = static_cast<size_t>(std::distance(first, last));
  if (n < 2) return;
  size_t budget = kMovesPerEntry * n;
  for (It i = std::next(first); i != last; ++i) {
    if (!less(*i, *std::prev(i))) continue;
    auto moving = std::move(*i);
    It hole = i;
    do {
      *hole = std::move(*std::prev(hole));
      --hole;
    } while (--budget > 0 && hole != first && less(moving, *std::prev(hole)));
    *hole = std::move(moving);  // the range is whole again: a permutation of the input
    if (budget == 0) {
      std::stable_sort(first, last, less);
      return;
    }
  }
}

template <class It>
void SortNearlySorted(It first, It last) {
  SortNearlySorted(first, last, std::less<>());
}

}  // namespace vkp::engine
