#include "engine/mp4_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vkp::engine {

using namespace mp4;

namespace {

// Edits that map media (an empty edit, media time -1, only delays the track).
bool AtMostOneMediaEdit(const Box* edts) {
  if (!edts) return true;
  std::vector<Box> boxes;
  if (!Children(edts->body, edts->size, &boxes)) return false;
  const Box* elst = Find(boxes, "elst");
  if (!elst) return true;
  if (elst->size < 8) return false;
  const int version = elst->body[0];
  const uint64_t count = Be32(elst->body + 4), entry = version == 1 ? 20 : 12;
  if (count > (elst->size - 8) / entry) return false;
  int media = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = elst->body + 8 + i * entry;
    const int64_t mediaTime =
        version == 1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
    if (mediaTime != -1) ++media;
  }
  return media <= 1;
}

// The timescale of an 'mvhd' or 'mdhd' box (0 when it is too short or not a positive 32-bit
// number).
uint32_t Timescale(const Box* box) {
  if (!box || box->size < 24) return 0;
  const uint64_t at = box->body[0] == 1 ? 20 : 12;
  const uint32_t scale = at + 4 <= box->size ? Be32(box->body + at) : 0;
  // The demuxer reads it as a signed number and puts 1 in place of one that is not positive:
  // what it then does with the edits is not what a reading by this value says.
  return scale <= 0x7fffffffu ? scale : 0;
}

// Whether the track `trak` (a movie of timescale `movieScale`) has no edit, or one that maps
// its media from the first sample shown to past the end of the last at normal rate: the
// demuxer then drops or hides no sample, and its two ways of reading edits agree.
bool EditOnlyShifts(const Box& trak, uint32_t movieScale) {
  Box found[8];
  const Box* elst = &found[0];
  Box edts;
  const Look hasEdits = FindChild(trak.body, trak.size, "edts", &edts);
  if (hasEdits == Look::Damaged) return false;
  if (hasEdits == Look::Absent) return true;
  const Look hasList = FindChild(edts.body, edts.size, "elst", &found[0]);
  if (hasList != Look::Found) return hasList == Look::Absent;
  if (elst->size < 8) return false;
  const int version = elst->body[0];
  const uint64_t count = Be32(elst->body + 4), entry = version == 1 ? 20 : 12;
  if (count > (elst->size - 8) / entry) return false;
  if (count == 0) return true;
  if (count != 1) return false;
  const uint8_t* e = elst->body + 8;
  const uint64_t editDuration = version == 1 ? Be64(e) : Be32(e);
  const int64_t mediaTime =
      version == 1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
  if (mediaTime < 0 || Be32(e + (version == 1 ? 16 : 8)) != 0x00010000u) return false;

  Box& mdia = found[1];
  Box& stbl = found[2];
  const Box* stsz = &found[3];
  const Box* stts = &found[4];
  auto has = [](const Box& in, const char* type, Box* out) {
    return FindChild(in.body, in.size, type, out) == Look::Found;
  };
  const bool tables = has(trak, "mdia", &mdia) &&
                      FindPath(mdia.body, mdia.size, {"minf", "stbl"}, &stbl) &&
                      (has(stbl, "stsz", &found[3]) || has(stbl, "stz2", &found[3])) &&
                      has(stbl, "stts", &found[4]) && has(mdia, "mdhd", &found[5]);
  if (!tables || stsz->size < 12 || stts->size < 8) return false;
  const uint32_t mediaScale = Timescale(&found[5]);
  if (mediaScale == 0 || movieScale == 0) return false;
  const uint64_t samples = Be32(stsz->body + 8);
  if (samples == 0) return true;  // nothing to drop
  if (samples > kMaxSamples) return false;
  const uint64_t sttsEntries = Be32(stts->body + 4);
  if (sttsEntries > (stts->size - 8) / 8) return false;
  const Look hasOffsets = FindChild(stbl.body, stbl.size, "ctts", &found[6]);
  if (hasOffsets == Look::Damaged) return false;
  const Box* ctts = hasOffsets == Look::Found ? &found[6] : nullptr;
  uint64_t cttsEntries = 0;
  if (ctts) {
    if (ctts->size < 8) return false;
    cttsEntries = Be32(ctts->body + 4);
    if (cttsEntries > (ctts->size - 8) / 8) return false;
  }
  // The earliest presentation time and the latest end, walking both run tables together.
  int64_t first = INT64_MAX, last = INT64_MIN, dts = 0;
  uint64_t sample = 0, c = 0;
  uint32_t cttsLeft = 0;
  int64_t offset = 0;
  for (uint64_t i = 0; i < sttsEntries; ++i) {
    const uint32_t n = Be32(stts->body + 8 + i * 8), delta = Be32(stts->body + 12 + i * 8);
    if (n > samples - sample || delta > 0x7fffffffu) return false;
    for (uint32_t k = 0; k < n; ++k, ++sample, dts += delta) {
      if (ctts) {
        while (cttsLeft == 0) {
          if (c == cttsEntries) return false;
          cttsLeft = Be32(ctts->body + 8 + c * 8);
          // A negative offset makes the demuxer shift decode times as well.
          offset = static_cast<int32_t>(Be32(ctts->body + 12 + c * 8));
          if (offset < 0) return false;
          ++c;
        }
        --cttsLeft;
      }
      first = std::min(first, dts + offset);
      last = std::max(last, dts + offset + delta);
    }
  }
  if (sample != samples || cttsLeft != 0) return false;
  for (; c < cttsEntries; ++c)
    if (Be32(ctts->body + 8 + c * 8) != 0)
      return false;  // offsets of samples the track does not have
  // The edit's length in the media's timescale, rounded as the demuxer rounds it.
  const unsigned __int128 scaled =
      (static_cast<unsigned __int128>(editDuration) * mediaScale + movieScale / 2) / movieScale;
  return first == mediaTime && scaled >= static_cast<unsigned __int128>(last - mediaTime);
}

}  // namespace

bool ReadPlainMovieHeader(const File& file, MovieHeader* header, uint64_t minHeaderBytes) {
  uint64_t at = 0, bytes = 0;
  if (!StartsLikeMp4(file) || !LocateMoov(file, &at, &bytes) || bytes < minHeaderBytes)
    return false;
  // Fragments (announced or not), a compressed header: tracks this walk does not see.
  uint64_t fragmentAt = 0, fragmentBytes = 0;
  if (LocateTopBox(file, at + bytes, "moof", &fragmentAt, &fragmentBytes) != Look::Absent)
    return false;
  header->bytes.resize(static_cast<size_t>(bytes));
  header->at = at;
  if (!file.Read(at, header->bytes.data(), header->bytes.size())) return false;
  const uint8_t* moov = header->bytes.data();
  Box box;
  if (FindChild(moov, bytes, "mvex", &box) != Look::Absent ||
      FindChild(moov, bytes, "cmov", &box) != Look::Absent ||
      FindChild(moov, bytes, "mvhd", &box) != Look::Found)
    return false;
  header->movieTimescale = Timescale(&box);
  return true;
}

bool ForEachTrack(const MovieHeader& header, const std::function<bool(const Box&)>& visit) {
  const uint8_t* moov = header.bytes.data();
  const uint64_t bytes = header.bytes.size();
  // Walking the boxes as FindChild does.
  uint64_t pos = 0;
  for (int n = 0; n < kMaxBoxes; ++n) {
    if (bytes - pos < 8) return n > 0;
    Box trak;
    const Look next = FindChild(moov + pos, bytes - pos, "trak", &trak);
    if (next != Look::Found) return next == Look::Absent && n > 0;
    if (!visit(trak)) return false;
    pos = static_cast<uint64_t>(trak.body + trak.size - moov);
  }
  return false;
}

bool TrackOnlyShifts(const Box& trak, uint32_t movieTimescale) {
  return EditOnlyShifts(trak, movieTimescale);
}

bool Mp4EditsOnlyShift(const std::string& path, uint64_t minHeaderBytes) {
  File file(path);
  MovieHeader header;
  return ReadPlainMovieHeader(file, &header, minHeaderBytes) &&
         ForEachTrack(header,
                      [&](const Box& trak) { return EditOnlyShifts(trak, header.movieTimescale); });
}

bool Mp4CompositionOffsets(const std::string& path, int trackId, BigArray<int64_t>* offsets) {
  offsets->clear();
  File file(path);
  uint64_t at = 0, bytes = 0;
  if (!LocateMoov(file, &at, &bytes)) return false;
  BigArray<uint8_t> moov(static_cast<size_t>(bytes));
  if (!file.Read(at, moov.data(), moov.size())) return false;
  std::vector<Box> top, trak, mdia, minf, stbl;
  if (!Children(moov.data(), moov.size(), &top)) return false;
  for (const Box& t : top) {
    if (std::memcmp(t.type, "trak", 4) != 0 || !Children(t.body, t.size, &trak)) continue;
    const Box* tkhd = Find(trak, "tkhd");
    if (!tkhd || tkhd->size < 24) continue;
    const uint32_t id = Be32(tkhd->body + (tkhd->body[0] == 1 ? 20 : 12));
    if (static_cast<int>(id) != trackId) continue;
    const Box* box = Find(trak, "mdia");
    if (!AtMostOneMediaEdit(Find(trak, "edts")) || !box || !Children(box->body, box->size, &mdia))
      return false;
    box = Find(mdia, "minf");
    if (!box || !Children(box->body, box->size, &minf)) return false;
    box = Find(minf, "stbl");
    if (!box || !Children(box->body, box->size, &stbl)) return false;
    const Box* stsd = Find(stbl, "stsd");
    if (!stsd || stsd->size < 8 || Be32(stsd->body + 4) != 1) return false;
    const Box* stsz = Find(stbl, "stsz");
    if (!stsz) stsz = Find(stbl, "stz2");
    if (!stsz || stsz->size < 12) return false;
    const uint32_t samples = Be32(stsz->body + 8);
    if (samples == 0 || samples > kMaxSamples) return false;
    offsets->assign(samples, 0);
    const Box* ctts = Find(stbl, "ctts");
    if (!ctts) return true;
    if (ctts->size < 8) return false;
    const uint64_t entries = Be32(ctts->body + 4);
    if (entries > (ctts->size - 8) / 8) return false;
    uint64_t sample = 0;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint32_t count = Be32(ctts->body + 8 + i * 8);
      // Signed in either version, as writers use it.
      const int32_t offset = static_cast<int32_t>(Be32(ctts->body + 12 + i * 8));
      if (count > samples - sample) return false;
      for (uint32_t k = 0; k < count; ++k) (*offsets)[sample++] = offset;
    }
    return sample == samples;
  }
  return false;
}

}  // namespace vkp::engine
