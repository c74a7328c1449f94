// A table of packet numbers in a frame index (slot -> packet, the keyframes): stored, or
// "counting", every packet in order (0, 1, ..., n - 1), which both tables of an intra-only
// film are. A counting table holds no memory: a long film's stored index then has no such
// table to map, sum or check.
//
// Ownership: a view; the stored numbers belong to whoever made it. Threading: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vkp::engine {

class PacketNumbers {
 public:
  PacketNumbers() = default;
  PacketNumbers(std::span<const int32_t> stored) : stored_(stored), size_(stored.size()) {}
  PacketNumbers(const std::vector<int32_t>& stored)
      : PacketNumbers(std::span<const int32_t>(stored)) {}
  // 0, 1, ..., count - 1.
  static PacketNumbers Counting(size_t count) {
    PacketNumbers numbers;
    numbers.size_ = count;
    numbers.counting_ = true;
    return numbers;
  }
  // Whether `numbers` are 0, 1, ..., count - 1.
  static bool AreCounting(std::span<const int32_t> numbers, size_t count) {
    if (numbers.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
      if (numbers[i] != static_cast<int32_t>(i)) return false;
    return true;
  }

  bool counting() const { return counting_; }
  // The numbers as kept: empty when counting.
  std::span<const int32_t> stored() const { return stored_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int operator[](size_t i) const { return counting_ ? static_cast<int>(i) : stored_[i]; }
  int front() const { return (*this)[0]; }
  std::vector<int32_t> ToVector() const {
    std::vector<int32_t> v(size_);
    for (size_t i = 0; i < size_; ++i) v[i] = (*this)[i];
    return v;
  }
  // The first place whose number `value` is less than (by `less`), as std::upper_bound.
  template <class Less>
  size_t UpperBound(int value, Less less) const {
    size_t first = 0, count = size_;
    while (count > 0) {
      const size_t half = count / 2;
      if (!less(value, (*this)[first + half])) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }
  size_t UpperBound(int value) const {
    return UpperBound(value, [](int a, int b) { return a < b; });
  }

 private:
  std::span<const int32_t> stored_;
  size_t size_ = 0;
  bool counting_ = false;
};

}  // namespace vkp::engine
