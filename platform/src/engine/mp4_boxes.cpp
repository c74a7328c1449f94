/*
 * Steps from box to box by the big-endian size at the start of each header. BoxAt checks a header
 * in a buffer, and Children, FindChild and FindPath walk with it; LocateTopBox makes the same
 * checks through small file reads, so bodies are skipped unread. Boxes found point into the
 * caller's buffer, which must outlive them.
 */
#include "engine/mp4_boxes.h"

#include <cstring>

namespace vkp::engine::mp4 {

Look BoxAt(const uint8_t* data, uint64_t size, uint64_t pos, Box* box, uint64_t* next) {
  if (pos + 8 > size) return Look::Absent;
  uint64_t boxSize = Be32(data + pos), header = 8;
  // Size 1 means a 64-bit size follows the type, so a box of 100 bytes then has a body of 84; size
  // 0 means the box runs to the end.
  if (boxSize == 1) {
    if (pos + 16 > size) return Look::Damaged;
    boxSize = Be64(data + pos + 8);
    header = 16;
  } else if (boxSize == 0) {
    boxSize = size - pos;
  }
  // Compared with what is left rather than as pos + boxSize, which a huge 64-bit size could wrap.
  // The lower bound makes every step advance at least 8 bytes.
  if (boxSize < header || boxSize > size - pos) return Look::Damaged;
  std::memcpy(box->type, data + pos + 4, 4);
  box->body = data + pos + header;
  box->size = boxSize - header;
  *next = pos + boxSize;
  return Look::Found;
}

bool Children(const uint8_t* data, uint64_t size, std::vector<Box>* boxes) {
  boxes->clear();
  uint64_t pos = 0;
  for (;;) {
    Box box;
    const Look look = BoxAt(data, size, pos, &box, &pos);
    if (look == Look::Absent) return true;
    if (look == Look::Damaged || boxes->size() >= static_cast<size_t>(kMaxBoxes)) return false;
    boxes->push_back(box);
  }
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes)
    if (std::memcmp(box.type, type, 4) == 0) return &box;
  return nullptr;
}

Look FindChild(const uint8_t* data, uint64_t size, const char* type, Box* found) {
  uint64_t pos = 0;
  for (int n = 0; n < kMaxBoxes; ++n) {
    Box box;
    const Look look = BoxAt(data, size, pos, &box, &pos);
    if (look != Look::Found) return look;
    if (std::memcmp(box.type, type, 4) == 0) {
      *found = box;
      return Look::Found;
    }
  }
  // Reached after kMaxBoxes boxes without a match: Absent only if they used up the range.
  return size - pos < 8 ? Look::Absent : Look::Damaged;
}

bool FindPath(const uint8_t* data, uint64_t size, std::initializer_list<const char*> path,
              Box* found) {
  Box box{{}, data, size};
  for (const char* type : path)
    if (FindChild(box.body, box.size, type, &box) != Look::Found) return false;
  *found = box;
  return true;
}

Look LocateTopBox(const File& file, uint64_t pos, const char* type, uint64_t* at, uint64_t* bytes) {
  const uint64_t fileSize = file.Size();
  for (int n = 0; n < kMaxBoxes; ++n) {
    if (pos + 8 > fileSize) return Look::Absent;
    uint8_t head[16];
    if (!file.Read(pos, head, 8)) return Look::Damaged;
    uint64_t size = Be32(head), header = 8;
    if (size == 1) {
      if (!file.Read(pos, head, 16)) return Look::Damaged;
      size = Be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = fileSize - pos;
    }
    if (size < header || size > fileSize - pos) return Look::Damaged;
    if (std::memcmp(head + 4, type, 4) == 0) {
      *at = pos + header;
      *bytes = size - header;
      return Look::Found;
    }
    pos += size;
  }
  return Look::Damaged;
}

bool LocateMoov(const File& file, uint64_t* at, uint64_t* bytes) {
  // A moov over the limit still leaves *at and *bytes set, so only the result says whether to use
  // them.
  return LocateTopBox(file, 0, "moov", at, bytes) == Look::Found && *bytes <= kMaxMoovBytes;
}

bool StartsLikeMp4(const File& file) {
  uint8_t head[8];
  if (!file.Read(0, head, sizeof head)) return false;
  for (const char* type : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
    if (std::memcmp(head + 4, type, 4) == 0) return true;
  return false;
}

}  // namespace vkp::engine::mp4
