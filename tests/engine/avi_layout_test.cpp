// Where an AVI keeps its stream data, on RIFF layouts made by hand: what is found is left out
// of the frame index when it lies outside, so a range too short would lose real pictures and
// one too long would count the index's entries as pictures.
#include "engine/avi_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

void Le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Chunk(const char* id, const Bytes& data, int64_t statedSize = -1) {
  Bytes b(id, id + 4);
  Le32(&b,
       statedSize >= 0 ? static_cast<uint32_t>(statedSize) : static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}

Bytes List(const char* type, const Bytes& body, int64_t statedSize = -1) {
  Bytes data(type, type + 4);
  data.insert(data.end(), body.begin(), body.end());
  return Chunk("LIST", data, statedSize >= 0 ? statedSize : -1);
}

Bytes Riff(const char* form, const Bytes& body) {
  Bytes data(form, form + 4);
  data.insert(data.end(), body.begin(), body.end());
  return Chunk("RIFF", data);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kHeader = List("hdrl", Chunk("avih", Bytes(56, 0)));
const Bytes kFrames = Cat({Chunk("00dc", Bytes(100, 1)), Chunk("00dc", Bytes(37, 2))});
const Bytes kIndex = Chunk("idx1", Bytes(32, 3));

Ranges RangesOf(const Bytes& file, const std::string& name) {
  const auto path = std::filesystem::path(vktest::TestMediaDir()) / ("avi_layout_" + name + ".avi");
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return vkp::engine::AviDataRanges(path.string());
}

TEST(AviDataRanges, Layouts) {
  // Offsets: RIFF header 12, hdrl list 8 + 4 + 64 = 76, so the movi list starts at 88 and its
  // data (after 'LIST', size, 'movi') at 100; two chunks of 108 and 46 bytes.
  const int64_t data = 100, dataEnd = data + 108 + 46;
  const Bytes movi = List("movi", kFrames);
  struct Case {
    const char* name;
    Bytes file;
    Ranges expected;
  };
  const Bytes intact = Riff("AVI ", Cat({kHeader, movi, kIndex}));
  const Bytes truncated(intact.begin(), intact.begin() + data + 50);
  const Case cases[] = {
      {"intact", intact, {{data, dataEnd}}},
      // A renamed or oversized index chunk after the data changes nothing.
      {"index_renamed",
       Riff("AVI ", Cat({kHeader, movi, Chunk("xxxx", Bytes(32, 3))})),
       {{data, dataEnd}}},
      {"index_oversized",
       Riff("AVI ", Cat({kHeader, movi, Chunk("idx1", Bytes(32, 3), 1 << 30)})),
       {{data, dataEnd}}},
      // A writer that never finished: size 0, or a file cut in the data; it runs to the end.
      {"movi_size_zero",
       Riff("AVI ", Cat({kHeader, List("movi", kFrames, 0)})),
       {{data,
         static_cast<int64_t>(Riff("AVI ", Cat({kHeader, List("movi", kFrames, 0)})).size())}}},
      {"cut_in_the_data", truncated, {{data, static_cast<int64_t>(truncated.size())}}},
      // OpenDML: the data goes on in a second RIFF chunk, after the first one's index.
      {"opendml_avix",
       Cat({intact, Riff("AVIX", List("movi", kFrames))}),
       {{data, dataEnd},
        {static_cast<int64_t>(intact.size()) + 24,
         static_cast<int64_t>(intact.size()) + 24 + 108 + 46}}},
      // A data list whose stated size ends inside a chunk: the extent is unknown, so nothing
      // may be left out on its account.
      {"movi_size_damaged",
       Riff("AVI ", Cat({kHeader, List("movi", kFrames, 4 + 60), kIndex})),
       {}},
      // A stated size that ends before the list's first chunk (inside its type, or right after
      // it), though a chunk header follows: a range there would leave every picture out.
      {"movi_size_inside_its_type",
       Riff("AVI ", Cat({kHeader, List("movi", kFrames, 2), kIndex})),
       {}},
      {"movi_size_of_its_type_alone",
       Riff("AVI ", Cat({kHeader, List("movi", kFrames, 4), kIndex})),
       {}},
      // Not an AVI at all.
      {"not_riff", Bytes(64, 'x'), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(RangesOf(c.file, c.name), c.expected) << c.name;
}

}  // namespace
