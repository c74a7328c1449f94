// A long AVI opened without its index: on every codec the packets read from an index at their
// positions are the demuxer's, and a demuxer that sees no index learns the same streams; a
// long film's later open (the index from the disk cache, as a new process finds it, or from
// this process, as the next page read finds it) gives ffmpeg's frames, a first open or a
// changed file reads the index as before, and the sound never uses such a demuxer.
#include "engine/avi_index_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/container_index.h"
#include "engine/disk_index.h"
#include "engine/idle_engines.h"
#include "engine/index_cache.h"
#include "engine/input_file.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

namespace fs = std::filesystem;
using vkp::engine::AviIndexSource;
using vkp::engine::FormatContextPtr;
using vkp::engine::IndexCache;
using vkp::engine::IndexReading;

namespace {

std::string Made(const std::string& name, const std::vector<std::string>& ffmpegArgs) {
  return vktest::MadeByFfmpeg("avi_index", name, ffmpegArgs);
}

struct Case {
  std::string file;
  std::vector<std::string> ffmpegArgs;  // empty: the corpus file of that name
};

class AviIndexInputTest : public ::testing::TestWithParam<Case> {};

// Every packet of a plain demuxer's pass, read at its position and size, is the demuxer's
// packet; the demuxer that sees no index makes the same streams, and the first video stream is
// the one the header walk names.
TEST_P(AviIndexInputTest, PacketsAtTheirPositionsAreTheDemuxers) {
  const Case& c = GetParam();
  const std::string path = c.ffmpegArgs.empty()
                               ? (fs::path(vktest::SamplesDir()) / "fate" / c.file).string()
                               : Made(c.file, c.ffmpegArgs);
  if (c.ffmpegArgs.empty() && !fs::exists(path)) GTEST_SKIP() << "no corpus";
  ASSERT_FALSE(path.empty());
  FormatContextPtr plain, hidden;
  ASSERT_EQ(vkp::engine::OpenInput(path, &plain), S_OK);
  const int stream = vktest::VideoStreamOf(plain.get());
  ASSERT_GE(stream, 0);

  std::unique_ptr<AviIndexSource> source = AviIndexSource::ForFile(path, 0);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->FirstVideoStream(), stream);
  AVFormatContext* raw = avformat_alloc_context();
  ASSERT_TRUE(vkp::engine::AttachOwnInput(raw, std::move(source)));
  AVIOContext* io = raw->pb;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    vkp::engine::FreeOwnInput(io);
    FAIL() << "no open without the index";
  }
  hidden.reset(raw);
  ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
  ASSERT_EQ(hidden->nb_streams, plain->nb_streams);
  const auto container = vkp::engine::DetectContainer(path, plain.get());
  for (unsigned i = 0; i < plain->nb_streams; ++i) {
    const AVStream *a = plain->streams[i], *b = hidden->streams[i];
    const auto ta = vkp::engine::TraitsOf(a, container), tb = vkp::engine::TraitsOf(b, container);
    EXPECT_EQ(ta.codec, tb.codec) << "stream " << i;
    for (auto [x, y] : {std::pair{ta.timeBase, tb.timeBase},
                        {ta.avgFrameRate, tb.avgFrameRate},
                        {ta.rFrameRate, tb.rFrameRate}})
      EXPECT_TRUE(x.num == y.num && x.den == y.den)
          << "stream " << i << ": " << x.num << "/" << x.den << " against " << y.num << "/"
          << y.den;
    EXPECT_EQ(a->codecpar->width, b->codecpar->width);
    EXPECT_EQ(a->codecpar->height, b->codecpar->height);
    EXPECT_EQ(a->codecpar->extradata_size, b->codecpar->extradata_size);
    if (a->codecpar->extradata_size == b->codecpar->extradata_size &&
        a->codecpar->extradata_size > 0) {
      EXPECT_EQ(std::memcmp(a->codecpar->extradata, b->codecpar->extradata,
                            static_cast<size_t>(a->codecpar->extradata_size)),
                0);
    }
  }
  const vkp::engine::OwnInput* own = vkp::engine::OwnInputOf(hidden.get());
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->ReadsStream(hidden->streams[stream]));

  vkp::engine::PacketPtr packet(av_packet_alloc()), ours(av_packet_alloc());
  int packets = 0;
  while (av_read_frame(plain.get(), packet.get()) >= 0) {
    vkp::engine::PacketUnref unref(packet.get());
    if (packet->stream_index != stream || packet->size <= 0) continue;
    vkp::engine::IndexedPacket p;
    p.pos = packet->pos;
    p.size = packet->size;
    p.pts = packet->pts;
    p.dts = packet->dts;
    p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    ASSERT_EQ(own->ReadPacket(p, stream, ours.get()), 0) << "packet " << packets;
    ASSERT_EQ(ours->size, packet->size) << "packet " << packets;
    ASSERT_EQ(std::memcmp(ours->data, packet->data, static_cast<size_t>(packet->size)), 0)
        << "packet " << packets;
    ++packets;
  }
  EXPECT_GT(packets, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AviIndexInputTest,
    ::testing::Values(
        Case{"h264_bframes_318x238.avi",
             {"-f", "lavfi", "-i", "testsrc2=size=318x238:rate=25:duration=2", "-c:v", "libx264",
              "-preset", "veryfast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"}},
        Case{"mpeg4_bframes_426x240.avi",
             {"-f", "lavfi", "-i", "testsrc2=size=426x240:rate=25:duration=2", "-c:v", "mpeg4",
              "-bf", "2", "-g", "12"}},
        Case{"mpeg2_318x238.avi",
             {"-f", "lavfi", "-i", "testsrc2=size=318x238:rate=25:duration=2", "-c:v", "mpeg2video",
              "-bf", "2", "-g", "12"}},
        Case{"mjpeg_638x360.avi",
             {"-f", "lavfi", "-i", "testsrc2=size=638x360:rate=25:duration=1", "-c:v", "mjpeg"}},
        Case{"ffv1_sound_first.avi",
             {"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
              "testsrc2=size=66x48:rate=25:duration=1", "-map", "0:a", "-map", "1:v", "-c:v",
              "ffv1", "-c:a", "pcm_s16le"}},
        Case{"mpeg4asp_packed_bframes.avi", {}}),
    vktest::FileParamName());

// What a plain demuxer's index gives of the first video stream (ContainerPackets); false when
// it gives nothing.
bool PlainPackets(const std::string& path, vkp::engine::PacketList* list) {
  FormatContextPtr plain;
  if (vkp::engine::OpenInput(path, &plain) != S_OK) return false;
  const int stream = vktest::VideoStreamOf(plain.get());
  bool read = false;
  return stream >= 0 && vkp::engine::ContainerPackets(path, plain.get(), stream,
                                                      vkp::engine::ContainerKind::Avi, list, &read);
}

// What our reading of the 'idx1' gives of the first video stream, through a demuxer that sees
// no index; false when it gives nothing.
bool OwnPackets(const std::string& path, vkp::engine::PacketList* list) {
  std::unique_ptr<AviIndexSource> source = AviIndexSource::ForFile(path, 0);
  if (!source || !source->ReadsOwnIndex()) return false;
  const int stream = source->FirstVideoStream();
  AVFormatContext* raw = avformat_alloc_context();
  if (!vkp::engine::AttachOwnInput(raw, std::move(source))) return false;
  AVIOContext* io = raw->pb;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    vkp::engine::FreeOwnInput(io);
    return false;
  }
  FormatContextPtr hidden(raw);
  return avformat_find_stream_info(raw, nullptr) >= 0 &&
         vkp::engine::OwnInputOf(raw)->StreamPackets(raw->streams[stream], list);
}

class AviOwnIndexTest : public ::testing::TestWithParam<Case> {};

// Intra-only video: the 'idx1' read ourselves lists the packets the demuxer's index lists, field
// for field, with the same data ranges.
TEST_P(AviOwnIndexTest, ReadsThePacketsTheDemuxersIndexLists) {
  const Case& c = GetParam();
  const std::string path =
      c.ffmpegArgs.empty() ? vktest::TestMedia(c.file) : Made(c.file, c.ffmpegArgs);
  ASSERT_FALSE(path.empty());
  vkp::engine::PacketList plain, own;
  ASSERT_TRUE(PlainPackets(path, &plain));
  ASSERT_TRUE(OwnPackets(path, &own));
  ASSERT_EQ(own.packets.size(), plain.packets.size());
  for (size_t i = 0; i < plain.packets.size(); ++i) {
    const auto &a = plain.packets[i], &b = own.packets[i];
    ASSERT_TRUE(a.pos == b.pos && a.size == b.size && a.dts == b.dts && a.pts == b.pts &&
                a.duration == b.duration && a.key == b.key && a.slot == b.slot)
        << "packet " << i << ": pos " << a.pos << "/" << b.pos << ", size " << a.size << "/"
        << b.size << ", dts " << a.dts << "/" << b.dts << ", key " << a.key << "/" << b.key;
  }
  EXPECT_EQ(own.dataRanges, plain.dataRanges);
  EXPECT_GT(own.packets.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    IntraCodecs, AviOwnIndexTest,
    ::testing::Values(Case{"mjpeg_pcm16.avi", {}},
                      Case{"mjpeg_empty_chunks_318x238.avi",
                           {"-f", "lavfi", "-i", "testsrc2=size=318x238:rate=10:duration=2", "-c:v",
                            "mjpeg", "-r", "25"}},
                      Case{"huffyuv_426x240.avi",
                           {"-f", "lavfi", "-i", "testsrc2=size=426x240:rate=25:duration=1", "-c:v",
                            "huffyuv"}},
                      Case{"mjpeg_sound_first.avi",
                           {"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                            "testsrc2=size=66x48:rate=25:duration=1", "-map", "0:a", "-map", "1:v",
                            "-c:v", "mjpeg", "-c:a", "pcm_s16le"}}),
    vktest::FileParamName());

// Other video is not read from the index ourselves: its packets need a pass or the kept index.
TEST(AviOwnIndex, NotForVideoThatReorders) {
  const std::string path =
      Made("h264_bframes_318x238.avi",
           {"-f", "lavfi", "-i", "testsrc2=size=318x238:rate=25:duration=2", "-c:v", "libx264",
            "-preset", "veryfast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"});
  std::unique_ptr<AviIndexSource> source = AviIndexSource::ForFile(path, 0);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->ReadsOwnIndex());
}

// An MP4 with B-frames copied into AVI: the muxer doubles the chunk rate and writes an empty
// chunk after each picture. The pictures are ffmpeg's, and they keep their own frame time
// (25 fps here), so that the film lasts as long as its sound, not half as long.
TEST(AviEmptyChunks, RemuxedFilmKeepsItsFrameTime) {
  const std::string path =
      Made("remuxed_h264_bframes.avi", {"-i", vktest::TestMedia("h264_aac.mp4"), "-c", "copy"});
  ASSERT_FALSE(path.empty());
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
            S_OK);
  EXPECT_EQ(engine->Format().avgTimePerFrame, 400000);
  EXPECT_EQ(engine->Format().duration, static_cast<int64_t>(reference.size()) * 400000);
  vktest::ExpectFilmFrames(path, reference);
}

// A film of 30 000 frames with its index in 'idx1' and OpenDML 'indx' (16 bytes an entry: well
// past the size from which the open hides them; its numbered index is loaded ahead).
class AviLongFilm : public vktest::LongFilmTest<AviLongFilm> {
 protected:
  static void SetUpTestSuite() {
    MakeFilm("avi_index", "clip_66x48_mp2.avi",
             {"-f",       "lavfi",   "-i",      "testsrc2=size=66x48:rate=25:duration=2",
              "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=22050:duration=2",
              "-c:v",     "libx264", "-preset", "veryfast",
              "-bf",      "2",       "-g",      "25",
              "-pix_fmt", "yuv420p", "-c:a",    "mp2",
              "-shortest"},
             "film_30000_frames.avi", 600);
  }

  // Whether an open for the video engine hides the index from the demuxer.
  static bool OpensWithoutIndex(const std::string& path) {
    FormatContextPtr ctx;
    EXPECT_EQ(vkp::engine::OpenInput(path, &ctx, IndexReading::Ours), S_OK);
    return ctx && vkp::engine::OwnInputOf(ctx.get()) != nullptr;
  }

  // Frames 0-9, then some found by seeking, against ffmpeg's.
  static void ExpectFfmpegsFrames(const std::string& path,
                                  vkp::engine::OpenedFilePtr opened = nullptr) {
    vktest::ExpectFilmFrames(path, reference_, std::move(opened));
  }
};

// The first open reads the index and stores the numbered one; the next, in a new process or
// through the probe's open file, hides the index and reads the packets itself; a third in the
// same process finds the index in memory and hides it too.
TEST_F(AviLongFilm, LaterOpensGiveFfmpegsFramesWithoutTheDemuxersIndex) {
  EXPECT_FALSE(OpensWithoutIndex(film_));
  ExpectFfmpegsFrames(film_);
  EXPECT_EQ(IndexCache::GetStats().diskStores, 1u);

  NewProcess();
  EXPECT_TRUE(OpensWithoutIndex(film_));
  vkp::engine::FileInfo info;
  vkp::engine::OpenedFilePtr opened;
  ASSERT_EQ(vkp::engine::ProbeFile(film_, &info, &opened), S_OK);
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(vkp::engine::OwnInputOf(opened->get()), nullptr);
  ExpectFfmpegsFrames(film_, std::move(opened));
  EXPECT_EQ(IndexCache::GetStats().diskLoads, 1u);

  vkp::engine::disk_index::SetFolder("");
  vkp::engine::IdleEngines::Clear();
  EXPECT_TRUE(OpensWithoutIndex(film_));
  ExpectFfmpegsFrames(film_);
}

// The sound of such a film comes from a demuxer that read the index, even when the probe's
// open file hid it: the same length and the same first second of PCM as from a plain open.
TEST_F(AviLongFilm, SoundIsTheDemuxersEvenFromTheProbesFile) {
  ExpectFfmpegsFrames(film_);
  NewProcess();
  vkp::engine::FileInfo info;
  vkp::engine::OpenedFilePtr opened;
  ASSERT_EQ(vkp::engine::ProbeFile(film_, &info, &opened), S_OK);
  ASSERT_NE(vkp::engine::OwnInputOf(opened->get()), nullptr);
  ASSERT_GE(info.firstAudio, 0);
  const int stream = info.streams[info.firstAudio].index;
  std::unique_ptr<vkp::engine::AudioEngine> fromProbe, plain;
  ASSERT_EQ(vkp::engine::AudioEngine::Create(film_, stream, &fromProbe, std::move(opened)), S_OK);
  ASSERT_EQ(vkp::engine::AudioEngine::Create(film_, stream, &plain), S_OK);
  EXPECT_EQ(fromProbe->Format().duration, plain->Format().duration);
  const std::vector<uint8_t> a = vktest::NextSecondOfPcm(*fromProbe),
                             b = vktest::NextSecondOfPcm(*plain);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST_F(AviLongFilm, LaterSoundOpensWaitForTheFirstRead) {
  vktest::ExpectLaterSoundOpensWaitForTheFirstRead(
      film_, (cache_.parent_path() / "sound_later.avi").string(), &NewProcess);
}

// A stored index damaged late in its records (summed in two halves when loaded ahead) is
// refused by either load; the film reads its own index again, and is stored afresh.
TEST_F(AviLongFilm, DamagedStoredIndexIsReadAgain) {
  ExpectFfmpegsFrames(film_);
  NewProcess();  // its index stored
  const int stream = vktest::FirstVideoStream(film_);
  const fs::path file = vkp::engine::disk_index::IndexFilePath(film_, stream);
  FormatContextPtr ctx;
  ASSERT_EQ(vkp::engine::OpenInput(film_, &ctx), S_OK);
  const auto traits =
      vkp::engine::TraitsOf(ctx->streams[stream], vkp::engine::DetectContainer(film_, ctx.get()));
  vkp::engine::FrameIndex loaded;
  ASSERT_TRUE(vkp::engine::disk_index::Load(film_, stream, traits, &loaded));
  auto ahead = vkp::engine::disk_index::PendingLoad::Start(film_, stream);
  ASSERT_NE(ahead, nullptr);
  ASSERT_TRUE(ahead->Finish(traits, &loaded));
  {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    const auto at = static_cast<std::streamoff>(fs::file_size(file) * 3 / 4);
    f.seekg(at);
    const char byte = static_cast<char>(f.get() ^ 0x20);
    f.seekp(at);
    f.put(byte);
  }
  EXPECT_FALSE(vkp::engine::disk_index::Load(film_, stream, traits, &loaded));
  ahead = vkp::engine::disk_index::PendingLoad::Start(film_, stream);
  ASSERT_NE(ahead, nullptr);
  EXPECT_FALSE(ahead->Finish(traits, &loaded));
  NewProcess();
  ExpectFfmpegsFrames(film_);
  const auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.diskLoads, 0u);
  EXPECT_EQ(stats.diskStores, 1u);
}

// A film changed since its index was stored reads its index again, and is stored afresh.
TEST_F(AviLongFilm, ChangedFilmReadsItsIndexAgain) {
  const std::string copy = (cache_.parent_path() / "changed.avi").string();
  fs::copy_file(film_, copy, fs::copy_options::overwrite_existing);
  ExpectFfmpegsFrames(copy);
  NewProcess();
  std::ofstream(copy, std::ios::binary | std::ios::app) << std::string(64, '\0');
  EXPECT_TRUE(OpensWithoutIndex(copy));  // the stored index exists, but no longer fits
  ExpectFfmpegsFrames(copy);
  const auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.diskLoads, 0u);
  EXPECT_EQ(stats.diskStores, 1u);
  fs::remove(copy);
}

// An intra-only film with sound (MJPEG, 15 000 frames): its first open already reads the index
// itself, as the demuxer would, and stores the numbered one, which a later open loads. An index
// whose entries disagree with the file is the demuxer's to read, as before.
class AviLongIntraFilm : public vktest::LongFilmTest<AviLongIntraFilm> {
 protected:
  static void SetUpTestSuite() {
    MakeFilm("avi_index_intra", "clip_66x48_mjpeg.avi",
             {"-f", "lavfi", "-i", "testsrc2=size=66x48:rate=25:duration=2", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=8000:duration=2", "-c:v", "mjpeg", "-c:a",
              "pcm_s16le", "-shortest"},
             "film_15000_mjpeg.avi", 300);
  }
};

TEST_F(AviLongIntraFilm, FirstOpenReadsTheIndexItself) {
  FormatContextPtr ctx;
  ASSERT_EQ(vkp::engine::OpenInput(film_, &ctx, IndexReading::Ours), S_OK);
  EXPECT_NE(vkp::engine::OwnInputOf(ctx.get()), nullptr);
  ctx.reset();
  vktest::ExpectFilmFrames(film_, reference_);
  auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.containerIndexes, 1u);
  EXPECT_EQ(stats.diskStores, 1u);
  NewProcess();
  vktest::ExpectFilmFrames(film_, reference_);
  EXPECT_EQ(IndexCache::GetStats().diskLoads, 1u);
}

TEST_F(AviLongIntraFilm, IndexThatDisagreesWithTheFileIsTheDemuxers) {
  const std::string copy = (cache_.parent_path() / "disagreeing.avi").string();
  fs::copy_file(film_, copy, fs::copy_options::overwrite_existing);
  {
    // The first video entry of the 'idx1' says its chunk is two bytes shorter than it is.
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t idx1 = bytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    size_t first = idx1 + 8;
    while (first + 16 <= bytes.size() && bytes.compare(first, 4, "00dc") != 0) first += 16;
    ASSERT_LE(first + 16, bytes.size());
    uint32_t len = 0;
    std::memcpy(&len, bytes.data() + first + 12, 4);
    len -= 2;
    f.seekp(static_cast<std::streamoff>(first + 12));
    f.write(reinterpret_cast<const char*>(&len), 4);
  }
  vkp::engine::PacketList own;
  EXPECT_FALSE(OwnPackets(copy, &own));
  vktest::ExpectFilmFrames(copy, reference_);
  EXPECT_EQ(IndexCache::GetStats().containerIndexes, 0u);
  fs::remove(copy);
}

// An entry in the middle of the 'idx1' that gives its chunk 100 bytes less than the chunk holds
// (where the index is read ourselves, only the ends are checked at open): that frame is ffmpeg's
// or fails, never a picture of the cut bytes; its neighbours are ffmpeg's.
TEST_F(AviLongIntraFilm, ChunkTheIndexCutsShortIsNoWrongFrame) {
  const std::string copy = (cache_.parent_path() / "cut_entry.avi").string();
  fs::copy_file(film_, copy, fs::copy_options::overwrite_existing);
  constexpr size_t kFrame = 7001;
  {
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = bytes.rfind("idx1") + 8;
    for (size_t seen = 0; at + 16 <= bytes.size(); at += 16)
      if (bytes.compare(at, 4, "00dc") == 0 && seen++ == kFrame) break;
    ASSERT_LE(at + 16, bytes.size());
    uint32_t len = 0;
    std::memcpy(&len, bytes.data() + at + 12, 4);
    ASSERT_GT(len, 200u);
    len -= 100;
    f.seekp(static_cast<std::streamoff>(at + 12));
    f.write(reinterpret_cast<const char*>(&len), 4);
  }
  vkp::engine::PacketList own;
  ASSERT_TRUE(OwnPackets(copy, &own));  // the ends agree: read ourselves
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(vkp::engine::VideoEngine::Create(copy, vktest::FirstVideoStream(copy), 1, &engine),
            S_OK);
  const auto& format = engine->Format();
  std::vector<uint8_t> buffer(format.sizeImage);
  for (size_t n : {kFrame - 1, kFrame, kFrame + 1}) {
    ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
    int64_t time = 0;
    const HRESULT hr = engine->NextFrame(buffer.data(), &time);
    if (n == kFrame && hr != S_OK) continue;  // failed: honest
    ASSERT_EQ(hr, S_OK) << n;
    EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), reference_[n]) << n;
  }
  fs::remove(copy);
}

}  // namespace
