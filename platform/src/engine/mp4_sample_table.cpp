#include "engine/mp4_sample_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vkp::engine {

using namespace mp4;

namespace {

// The boxes of a track that hold its samples. Optional ones have a null body.
struct TrackTables {
  uint32_t id = 0;
  Box stbl{}, stsd{}, stts{}, stsc{}, stsz{}, stco{}, ctts{}, stss{}, stps{}, sdtp{};
  bool co64 = false, stz2 = false;
};

bool Is(const Box& box, const char* type) {
  return std::memcmp(box.type, type, 4) == 0;
}

// The sample boxes of `trak`; false when one is missing or a box does not fit.
bool TablesOf(const Box& trak, TrackTables* t) {
  Box tkhd, mdia, stbl;
  if (FindChild(trak.body, trak.size, "tkhd", &tkhd) != Look::Found || tkhd.size < 24 ||
      FindChild(trak.body, trak.size, "mdia", &mdia) != Look::Found ||
      !FindPath(mdia.body, mdia.size, {"minf", "stbl"}, &stbl))
    return false;
  t->id = Be32(tkhd.body + (tkhd.body[0] == 1 ? 20 : 12));
  t->stbl = stbl;
  std::vector<Box> boxes;
  if (!Children(stbl.body, stbl.size, &boxes)) return false;
  bool stsd = false, stts = false, stsc = false, stsz = false, stco = false;
  for (const Box& box : boxes) {
    // A table given twice: which one the demuxer keeps is its business, not ours.
    auto take = [&](bool* seen, Box* into) {
      if (*seen) return false;
      *seen = true;
      *into = box;
      return true;
    };
    bool ok = true;
    if (Is(box, "stsd"))
      ok = take(&stsd, &t->stsd);
    else if (Is(box, "stts"))
      ok = take(&stts, &t->stts);
    else if (Is(box, "stsc"))
      ok = take(&stsc, &t->stsc);
    else if (Is(box, "stsz") || Is(box, "stz2")) {
      ok = take(&stsz, &t->stsz);
      t->stz2 = Is(box, "stz2");
    } else if (Is(box, "stco") || Is(box, "co64")) {
      ok = take(&stco, &t->stco);
      t->co64 = Is(box, "co64");
    } else if (Is(box, "ctts")) {
      ok = t->ctts.body == nullptr;
      t->ctts = box;
    } else if (Is(box, "stss")) {
      ok = t->stss.body == nullptr;
      t->stss = box;
    } else if (Is(box, "stps")) {
      t->stps = box;
    } else if (Is(box, "sdtp")) {
      t->sdtp = box;
    }
    if (!ok) return false;
  }
  // Each table's fixed part: version and flags, then its count (stsz: after the common size).
  return stsd && stts && stsc && stsz && stco && t->stsd.size >= 8 && t->stts.size >= 8 &&
         t->stsc.size >= 8 && t->stsz.size >= 12 && t->stco.size >= 8 &&
         (!t->ctts.body || t->ctts.size >= 8) && (!t->stss.body || t->stss.size >= 8) &&
         (!t->stps.body || t->stps.size >= 8);
}

// The number of entries a table's header announces, when its body holds them all.
bool Entries(const Box& box, uint64_t headerBytes, uint64_t entryBytes, uint64_t* count) {
  *count = Be32(box.body + headerBytes - 4);
  return *count <= (box.size - headerBytes) / entryBytes;
}

// A chunk run of the sample-to-chunk table.
struct ChunkRun {
  uint32_t firstChunk;  // from 1
  uint32_t samplesPerChunk;
};

// The sample-to-chunk table, when it is one the demuxer reads plainly: runs from chunk 1 on,
// in order, none empty, all of the one sample description.
bool ChunkRuns(const Box& stsc, uint64_t chunks, std::vector<ChunkRun>* runs) {
  uint64_t count = 0;
  if (!Entries(stsc, 8, 12, &count) || count == 0) return false;
  runs->resize(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = stsc.body + 8 + i * 12;
    ChunkRun& run = (*runs)[static_cast<size_t>(i)];
    run = {Be32(e), Be32(e + 4)};
    const uint32_t previous = i == 0 ? 0 : (*runs)[static_cast<size_t>(i - 1)].firstChunk;
    if (run.firstChunk <= previous || (i == 0 && run.firstChunk != 1) || run.firstChunk > chunks ||
        run.samplesPerChunk == 0 || Be32(e + 8) != 1)
      return false;
  }
  return true;
}

// The chunks of run `i` of `runs` (of a table of `chunks` chunks).
uint64_t ChunksOfRun(const std::vector<ChunkRun>& runs, size_t i, uint64_t chunks) {
  const uint64_t end = i + 1 < runs.size() ? runs[i + 1].firstChunk : chunks + 1;
  return end - runs[i].firstChunk;
}

// The start of the media on the track's timeline: the time of its one edit that maps media, 0
// without one (TrackOnlyShifts has checked there is at most that).
int64_t EditStart(const Box& trak) {
  Box edts, elst;
  if (FindChild(trak.body, trak.size, "edts", &edts) != Look::Found ||
      FindChild(edts.body, edts.size, "elst", &elst) != Look::Found || elst.size < 8 ||
      Be32(elst.body + 4) == 0)
    return 0;
  const bool v1 = elst.body[0] == 1;
  if (elst.size < (v1 ? 28u : 20u)) return 0;
  const uint8_t* e = elst.body + 8;
  return v1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
}

bool FindTrack(const MovieHeader& header, int trackId, Box* trak, TrackTables* tables) {
  bool found = false;
  ForEachTrack(header, [&](const Box& t) {
    TrackTables candidate;
    if (TablesOf(t, &candidate) && static_cast<int>(candidate.id) == trackId) {
      *trak = t;
      *tables = candidate;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

bool PlainTrack(const MovieHeader& header, const Box& trak, const TrackTables& t) {
  if (Be32(t.stsd.body + 4) != 1 || t.stsd.size < 16) return false;
  // The one sample description: encrypted samples need what their boxes tell.
  const uint8_t* entry = t.stsd.body + 8;
  if (std::memcmp(entry + 4, "encv", 4) == 0 || std::memcmp(entry + 4, "enca", 4) == 0)
    return false;
  // Constant sizes (raw video) and 4/8/16-bit size fields: read otherwise by the demuxer.
  if (t.stz2 || Be32(t.stsz.body + 4) != 0) return false;
  // Partial sync samples are keyframes to the demuxer too; an empty sync table makes it parse.
  if (t.stps.body || (t.stss.body && Be32(t.stss.body + 4) == 0)) return false;
  // The demuxer shifts decode times for a negative composition offset, and drops the whole
  // table for one past 2^28 before the last two entries (entries of no sample aside).
  if (t.ctts.body) {
    uint64_t entries = 0;
    if (!Entries(t.ctts, 8, 8, &entries)) return false;
    for (uint64_t i = 0; i < entries; ++i) {
      const auto count = static_cast<int32_t>(Be32(t.ctts.body + 8 + 8 * i));
      const auto offset = static_cast<int32_t>(Be32(t.ctts.body + 12 + 8 * i));
      if (count > 0 && (offset < 0 || (offset > (1 << 28) && i + 2 < entries))) return false;
    }
  }
  return TrackOnlyShifts(trak, header.movieTimescale);
}

}  // namespace

bool Mp4TrackIsPlain(const MovieHeader& header, int trackId) {
  Box trak;
  TrackTables t;
  return FindTrack(header, trackId, &trak, &t) && PlainTrack(header, trak, t);
}

bool Mp4TrackListsSyncSamples(const MovieHeader& header, int trackId) {
  Box trak;
  TrackTables t;
  return FindTrack(header, trackId, &trak, &t) && t.stss.body != nullptr;
}

bool Mp4TrackPackets(const MovieHeader& header, int trackId, uint64_t fileSize, PacketList* list,
                     Mp4Plainness plainness) {
  Box trak;
  TrackTables t;
  if (!FindTrack(header, trackId, &trak, &t) ||
      (plainness == Mp4Plainness::Unknown && !PlainTrack(header, trak, t)))
    return false;
  const uint64_t samples = Be32(t.stsz.body + 8);
  if (samples == 0 || samples > kMaxSamples || samples > kMaxIndexedPackets ||
      samples > (t.stsz.size - 12) / 4)
    return false;
  uint64_t chunks = 0, sttsCount = 0, cttsCount = 0, stssCount = 0;
  std::vector<ChunkRun> runs;
  if (!Entries(t.stco, 8, t.co64 ? 8 : 4, &chunks) || chunks == 0 ||
      !ChunkRuns(t.stsc, chunks, &runs) || !Entries(t.stts, 8, 8, &sttsCount) ||
      (t.ctts.body && !Entries(t.ctts, 8, 8, &cttsCount)) ||
      (t.stss.body && !Entries(t.stss, 8, 4, &stssCount)))
    return false;

  // The time tables checked whole first, so that one pass over the samples can then make each
  // packet at once: a long film's list is megabytes, and each pass over it cost a fifth of
  // reading the tables.
  uint64_t left = samples;
  for (uint64_t i = 0; i < sttsCount; ++i) {
    const uint8_t* e = t.stts.body + 8 + i * 8;
    const uint32_t count = Be32(e), delta = Be32(e + 4);
    if (count > left || (count > 0 && (delta == 0 || delta > 0x7fffffffu))) return false;
    left -= count;
  }
  if (left != 0) return false;
  left = samples;
  for (uint64_t i = 0; i < cttsCount && left > 0; ++i) {
    const uint8_t* e = t.ctts.body + 8 + i * 8;
    const uint32_t count = Be32(e);
    if (count > left || static_cast<int32_t>(Be32(e + 4)) < 0) return false;
    left -= count;
  }
  if (t.ctts.body && left != 0) return false;
  for (uint64_t i = 0, previous = 0; i < stssCount; ++i) {
    const uint32_t number = Be32(t.stss.body + 8 + i * 4);
    if (number <= previous || number > samples) return false;
    previous = number;
  }

  // Decode times from the shifted start, durations, presentation times, keyframes (every sample
  // without a sync table, else those it lists), positions and sizes chunk by chunk.
  PacketList out;
  BigArray<IndexedPacket>& packets = out.packets;
  packets.reserve(static_cast<size_t>(samples));
  const uint8_t* sizes = t.stsz.body + 12;
  const uint8_t* stts = t.stts.body + 8;
  const uint8_t* ctts = t.ctts.body ? t.ctts.body + 8 : nullptr;
  uint32_t sttsLeft = 0, delta = 0, cttsLeft = 0;
  int32_t offset = 0;
  uint64_t nextSync = 0, syncAt = 0;  // the next listed sync sample's number (from 1)
  auto nextSyncNumber = [&] {
    return syncAt < stssCount ? uint64_t{Be32(t.stss.body + 8 + syncAt++ * 4)} : 0;
  };
  if (t.stss.body) nextSync = nextSyncNumber();
  int64_t dts = -EditStart(trak);
  uint64_t sample = 0, chunk = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const uint64_t perChunk = runs[r].samplesPerChunk;
    for (uint64_t c = ChunksOfRun(runs, r, chunks); c > 0; --c, ++chunk) {
      if (perChunk > samples - sample) return false;
      const uint8_t* o = t.stco.body + 8 + chunk * (t.co64 ? 8 : 4);
      uint64_t pos = t.co64 ? Be64(o) : Be32(o);
      for (uint64_t k = 0; k < perChunk; ++k, ++sample) {
        const uint32_t size = Be32(sizes + sample * 4);
        if (size == 0 || size > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
            pos > fileSize || size > fileSize - pos)
          return false;
        while (sttsLeft == 0) {  // within the table: it adds up to the samples
          sttsLeft = Be32(stts);
          delta = Be32(stts + 4);
          stts += 8;
        }
        --sttsLeft;
        int64_t pts = dts;
        if (ctts) {
          while (cttsLeft == 0) {  // the same
            cttsLeft = Be32(ctts);
            offset = static_cast<int32_t>(Be32(ctts + 4));
            ctts += 8;
          }
          --cttsLeft;
          pts += offset;
        }
        IndexedPacket& p = packets.emplace_back();
        p.pos = static_cast<int64_t>(pos);
        p.size = static_cast<int>(size);
        p.dts = dts;
        p.pts = pts;
        p.duration = delta;
        p.key = !t.stss.body || sample + 1 == nextSync;
        if (t.stss.body && sample + 1 == nextSync) nextSync = nextSyncNumber();
        pos += size;
        dts += delta;
      }
    }
  }
  if (sample != samples) return false;
  *list = std::move(out);
  return true;
}

bool CutSampleTables(const MovieHeader& header, uint32_t keptSamples,
                     std::vector<HeaderPatch>* patches) {
  patches->clear();
  const uint8_t* base = header.bytes.data();
  auto patch = [&](const uint8_t* at, uint32_t value) {
    HeaderPatch p{static_cast<uint64_t>(at - base), {}};
    p.bytes[0] = static_cast<uint8_t>(value >> 24);
    p.bytes[1] = static_cast<uint8_t>(value >> 16);
    p.bytes[2] = static_cast<uint8_t>(value >> 8);
    p.bytes[3] = static_cast<uint8_t>(value);
    patches->push_back(p);
  };
  // False from the walk: a table the demuxer refuses the file for, so nothing may be cut.
  return ForEachTrack(header, [&](const Box& trak) {
    TrackTables t;
    // A track whose tables are not all there is shown as it is (the demuxer decides).
    if (!TablesOf(trak, &t)) return true;
    uint64_t chunks = 0;
    std::vector<ChunkRun> runs;
    if (!Entries(t.stco, 8, t.co64 ? 8 : 4, &chunks) || chunks == 0 ||
        !ChunkRuns(t.stsc, chunks, &runs))
      return true;
    const uint64_t samples = Be32(t.stsz.body + 8);
    // Tables that do not add up are shown as they are: the demuxer's verdict on them (an open
    // that fails, say) must be the one a plain open gets.
    const bool sizesListed = !t.stz2 && Be32(t.stsz.body + 4) == 0;
    if (sizesListed && samples > (t.stsz.size - 12) / 4) return true;
    // A size past 2^31 makes the demuxer refuse the whole file, which it must still do. Every
    // open looks: one pass of wide ORs over the big-endian sizes, their top bits in byte 0.
    if (sizesListed) {
      uint32_t any = 0;
      for (uint64_t i = 0; i < samples; ++i) {
        uint32_t word;
        std::memcpy(&word, t.stsz.body + 12 + 4 * i, 4);
        any |= word;
      }
      uint8_t top;
      std::memcpy(&top, &any, 1);
      if (top & 0x80) return false;
    }
    uint64_t listed = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
      uint64_t inRun = 0;
      if (__builtin_mul_overflow(ChunksOfRun(runs, r, chunks), runs[r].samplesPerChunk, &inRun) ||
          __builtin_add_overflow(listed, inRun, &listed))
        return true;
    }
    if (listed != samples) return true;
    // Whole chunks up to keptSamples.
    uint64_t keptChunks = 0, kept = 0;
    size_t keptRuns = 0;
    for (size_t r = 0; r < runs.size() && kept < keptSamples; ++r, ++keptRuns) {
      const uint64_t perChunk = runs[r].samplesPerChunk;
      const uint64_t inRun = ChunksOfRun(runs, r, chunks);
      const uint64_t take = std::min(inRun, (keptSamples - kept + perChunk - 1) / perChunk);
      keptChunks += take;
      kept += take * perChunk;
    }
    if (kept >= samples) return true;  // short enough as it is
    patch(t.stsz.body + 8, static_cast<uint32_t>(kept));
    patch(t.stco.body + 4, static_cast<uint32_t>(keptChunks));
    patch(t.stsc.body + 4, static_cast<uint32_t>(keptRuns));
    auto cutRuns = [&](const Box& box) {  // ctts: runs of samples
      uint64_t count = 0;
      if (!box.body || !Entries(box, 8, 8, &count)) return;
      uint64_t covered = 0, entries = 0;
      while (entries < count && covered < kept) covered += Be32(box.body + 8 + 8 * entries++);
      patch(box.body + 4, static_cast<uint32_t>(entries));
    };
    cutRuns(t.ctts);
    auto cutNumbers = [&](const Box& box) {  // stss, stps: sample numbers from 1, ascending
      uint64_t count = 0;
      if (!box.body || !Entries(box, 8, 4, &count) || count == 0) return;
      uint64_t entries = 1;  // an empty table would say something else
      while (entries < count && Be32(box.body + 8 + 4 * entries) <= kept) ++entries;
      patch(box.body + 4, static_cast<uint32_t>(entries));
    };
    cutNumbers(t.stss);
    cutNumbers(t.stps);
    // A byte per sample, as many as the box holds: hidden whole.
    if (t.sdtp.body && Be32(t.sdtp.body - 8) == t.sdtp.size + 8)
      patch(t.sdtp.body - 4, 0x66726565u);  // "free"
    return true;
  });
}

int FirstVideoTrackOrder(const MovieHeader& header) {
  int order = 0, found = -1;
  ForEachTrack(header, [&](const Box& trak) {
    Box hdlr;
    if (FindPath(trak.body, trak.size, {"mdia", "hdlr"}, &hdlr) && hdlr.size >= 12 &&
        std::memcmp(hdlr.body + 8, "vide", 4) == 0) {
      found = order;
      return false;
    }
    ++order;
    return true;
  });
  return found;
}

}  // namespace vkp::engine
