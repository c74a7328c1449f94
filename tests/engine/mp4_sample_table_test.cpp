// Our reading of MP4/MOV sample tables: where a track is plain, its packets are exactly those a
// demux pass reads, on generated files and the corpus; a long film opens on a header whose
// tables are cut, with the same stream parameters, and the engine on it delivers ffmpeg's
// frames from the tables and then from the disk cache; the sound and every track that is not
// plain are read by the demuxer as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "engine/container_index.h"
#include "engine/disk_index.h"
#include "engine/frame_index.h"
#include "engine/idle_engines.h"
#include "engine/index_cache.h"
#include "engine/input_file.h"
#include "engine/mp4_table_input.h"
#include "engine/sample_buffer.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

namespace fs = std::filesystem;
using vkp::engine::FormatContextPtr;
using vkp::engine::IndexCache;
using vkp::engine::IndexReading;
using vkp::engine::PacketList;

namespace {

std::string Made(const std::string& name, const std::vector<std::string>& ffmpegArgs) {
  return vktest::MadeByFfmpeg("mp4_tables", name, ffmpegArgs);
}

// Whether the first video track of `path` is plain; if so, its table packets are the pass's.
bool ExpectTablesGiveThePass(const std::string& path) {
  FormatContextPtr ctx;
  EXPECT_EQ(vkp::engine::OpenInput(path, &ctx), S_OK) << path;
  if (!ctx) return false;
  const int stream = vktest::VideoStreamOf(ctx.get());
  EXPECT_GE(stream, 0) << path;
  if (stream < 0) return false;
  vkp::engine::mp4::File file(path);
  vkp::engine::MovieHeader header;
  if (!vkp::engine::ReadPlainMovieHeader(file, &header)) return false;
  // The stream whose stored index an open begins to load before the demuxer has made any.
  EXPECT_EQ(vkp::engine::FirstVideoTrackOrder(header), stream) << path;
  const int track = ctx->streams[stream]->id;
  if (!vkp::engine::Mp4TrackIsPlain(header, track)) return false;
  PacketList tables, pass;
  EXPECT_TRUE(vkp::engine::Mp4TrackPackets(header, track, file.Size(), &tables)) << path;
  const auto container = vkp::engine::DetectContainer(path, ctx.get());
  EXPECT_EQ(vkp::engine::ReadPackets(ctx.get(), stream, container, vkp::engine::kMaxIndexedPackets,
                                     &pass),
            S_OK);
  EXPECT_EQ(tables.packets.size(), pass.packets.size()) << path;
  for (size_t i = 0; i < pass.packets.size() && i < tables.packets.size(); ++i) {
    const auto &p = pass.packets[i], &q = tables.packets[i];
    EXPECT_TRUE(p.pts == q.pts && p.dts == q.dts && p.pos == q.pos && p.size == q.size &&
                p.key == q.key && p.slot == q.slot)
        << path << " packet " << i << ": pass pts " << p.pts << " dts " << p.dts << " pos " << p.pos
        << " size " << p.size << " key " << p.key << "; tables pts " << q.pts << " dts " << q.dts
        << " pos " << q.pos << " size " << q.size << " key " << q.key;
    if (::testing::Test::HasFailure()) break;
  }
  // The one duration the numbering reads is the last picture's: the demuxer's is the track's
  // length less its start.
  if (!pass.packets.empty() && pass.packets.size() == tables.packets.size()) {
    size_t last = 0;
    for (size_t i = 0; i < pass.packets.size(); ++i)
      if (pass.packets[i].pts >= pass.packets[last].pts) last = i;
    EXPECT_EQ(tables.packets[last].duration, pass.packets[last].duration) << path;
  }
  return true;
}

struct Case {
  std::string file;
  std::vector<std::string> ffmpegArgs;  // made from the test media; empty: the file as it is
  bool plain;
};

const std::string kBframes = vktest::TestMedia("h264_bpyramid_318x238.mp4");
const std::string kWithSound = vktest::TestMedia("h264_aac.mp4");

class Mp4SampleTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(Mp4SampleTableTest, PlainTracksGiveThePassPackets) {
  const Case& c = GetParam();
  const std::string path =
      c.ffmpegArgs.empty() ? vktest::TestMedia(c.file) : Made(c.file, c.ffmpegArgs);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(ExpectTablesGiveThePass(path), c.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp4SampleTableTest,
    ::testing::Values(
        Case{"h264_bpyramid_318x238.mp4", {}, true}, Case{"hevc_bframes_426x240.mp4", {}, true},
        Case{"mpeg4_bframes_318x238.mp4", {}, true}, Case{"h264_aac.mp4", {}, true},
        Case{"h264_no_edit_list.mp4", {"-i", kBframes, "-c", "copy", "-use_editlist", "0"}, true},
        Case{"h264_cut_end.mp4", {"-i", kBframes, "-c", "copy", "-t", "1.3"}, true},
        Case{"h264_one_sample_per_chunk.mp4",
             {"-i", kWithSound, "-c", "copy", "-movflags", "faststart", "-chunk_duration", "1"},
             true},
        Case{"h264_sound_first.mp4",
             {"-i", kWithSound, "-map", "0:a", "-map", "0:v", "-c", "copy"},
             true},
        Case{"mjpeg_in_mov.mov",
             {"-i", kBframes, "-c:v", "mjpeg", "-q:v", "5", "-frames:v", "12"},
             true},
        // Pictures decoded and never shown, negative offsets, fragments: the demuxer's.
        Case{"h264_cut_mid_gop.mp4", {"-ss", "0.5", "-i", kBframes, "-c", "copy"}, false},
        Case{"h264_negative_cts.mp4",
             {"-i", kBframes, "-c", "copy", "-movflags", "negative_cts_offsets"},
             false},
        Case{"h264_fragmented.mp4",
             {"-i", kBframes, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"},
             false}),
    vktest::FileParamName());

// The corpus's films and their pictures alone as ffmpeg remuxes them (real writers' frame
// rates and chunking).
TEST(Mp4SampleTableCorpus, PlainTracksGiveThePassPackets) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "no corpus";
  int plain = 0;
  for (const auto& entry : fs::recursive_directory_iterator(vktest::SamplesDir())) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".mov" && ext != ".mp4")) continue;
    const std::string pictures = Made("pictures_of_" + entry.path().filename().string(),
                                      {"-i", entry.path().string(), "-c", "copy", "-an"});
    ASSERT_FALSE(pictures.empty());
    for (const std::string& path : {entry.path().string(), pictures})
      if (ExpectTablesGiveThePass(path)) ++plain;
  }
  EXPECT_GT(plain, 0);
}

// A film with sound long enough for our reading of its tables (its header is over 256 KiB).
class Mp4LongFilm : public vktest::LongFilmTest<Mp4LongFilm> {
 protected:
  static void SetUpTestSuite() {
    MakeFilm("mp4_tables", "clip_66x48_aac.mp4",
             {"-f",       "lavfi",   "-i",       "testsrc2=size=66x48:rate=25:duration=2",
              "-f",       "lavfi",   "-i",       "sine=frequency=440:sample_rate=22050:duration=2",
              "-c:v",     "libx264", "-preset",  "veryfast",
              "-bf",      "2",       "-g",       "25",
              "-pix_fmt", "yuv420p", "-c:a",     "aac",
              "-b:a",     "32k",     "-shortest"},
             "film_15000_frames.mp4", 300);
  }
};

TEST_F(Mp4LongFilm, LaterSoundOpensWaitForTheFirstRead) {
  vktest::ExpectLaterSoundOpensWaitForTheFirstRead(
      film_, (cache_.parent_path() / "sound_later.mp4").string(), &NewProcess);
}

// The demuxer on the cut header learns what it learns on the whole one, of every stream.
TEST_F(Mp4LongFilm, CutHeaderGivesTheSameStreams) {
  FormatContextPtr cut, whole;
  ASSERT_EQ(vkp::engine::OpenInput(film_, &cut, IndexReading::Ours), S_OK);
  ASSERT_EQ(vkp::engine::OpenInput(film_, &whole), S_OK);
  const vkp::engine::Mp4TableSource* tables = vkp::engine::Mp4TableSourceOf(cut.get());
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(vkp::engine::Mp4TableSourceOf(whole.get()), nullptr);
  ASSERT_EQ(cut->nb_streams, whole->nb_streams);
  for (unsigned i = 0; i < cut->nb_streams; ++i) {
    const AVStream *a = cut->streams[i], *b = whole->streams[i];
    const AVCodecParameters *p = a->codecpar, *q = b->codecpar;
    const auto fields = [](const AVStream* s) {
      const AVCodecParameters* c = s->codecpar;
      return std::vector<int64_t>{s->id,
                                  c->codec_type,
                                  c->codec_id,
                                  c->codec_tag,
                                  c->format,
                                  c->width,
                                  c->height,
                                  c->profile,
                                  c->level,
                                  c->video_delay,
                                  c->field_order,
                                  c->color_range,
                                  c->color_space,
                                  c->sample_rate,
                                  c->frame_size,
                                  c->ch_layout.nb_channels,
                                  s->time_base.num,
                                  s->time_base.den,
                                  s->avg_frame_rate.num,
                                  s->avg_frame_rate.den,
                                  s->r_frame_rate.num,
                                  s->r_frame_rate.den,
                                  s->nb_frames,
                                  s->start_time,
                                  s->duration};
    };
    EXPECT_EQ(fields(a), fields(b)) << "stream " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->extradata),
                          static_cast<size_t>(p->extradata_size)),
              std::string(reinterpret_cast<const char*>(q->extradata),
                          static_cast<size_t>(q->extradata_size)))
        << "stream " << i;
  }
  // The video's tables are plain; the sound's edit hides the encoder's priming.
  const int video = vktest::VideoStreamOf(cut.get());
  ASSERT_GE(video, 0);
  EXPECT_TRUE(tables->ReadsStream(cut->streams[video]));
  for (unsigned i = 0; i < cut->nb_streams; ++i) {
    if (cut->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      EXPECT_FALSE(tables->ReadsStream(cut->streams[i]));
    }
  }
}

// The index the tables give numbers every frame as the index the demuxer's full reading gives:
// the same count, frame time, picture and keyframe for every frame.
TEST_F(Mp4LongFilm, TablesNumberEveryFrameAsTheDemuxer) {
  FormatContextPtr cut, whole;
  ASSERT_EQ(vkp::engine::OpenInput(film_, &cut, IndexReading::Ours), S_OK);
  ASSERT_EQ(vkp::engine::OpenInput(film_, &whole), S_OK);
  const int stream = vktest::VideoStreamOf(whole.get());
  ASSERT_GE(stream, 0);
  const auto container = vkp::engine::ContainerKind::Elementary;
  vkp::engine::FrameIndex ours, theirs;
  PacketList fromTables, fromDemuxer;
  bool read = false;
  ASSERT_TRUE(
      vkp::engine::ContainerPackets(film_, cut.get(), stream, container, &fromTables, &read));
  ASSERT_TRUE(
      vkp::engine::ContainerPackets(film_, whole.get(), stream, container, &fromDemuxer, &read));
  ASSERT_EQ(
      vkp::engine::FrameIndex::Number(
          std::move(fromTables), vkp::engine::TraitsOf(cut->streams[stream], container), &ours),
      S_OK);
  ASSERT_EQ(vkp::engine::FrameIndex::Number(
                std::move(fromDemuxer), vkp::engine::TraitsOf(whole->streams[stream], container),
                &theirs),
            S_OK);
  ASSERT_EQ(ours.frameCount(), reference_.size());
  ASSERT_EQ(ours.frameCount(), theirs.frameCount());
  EXPECT_EQ(ours.avgTimePerFrame(), theirs.avgTimePerFrame());
  EXPECT_EQ(ours.duration(), theirs.duration());
  for (size_t n = 0; n < ours.frameCount(); ++n) {
    ASSERT_EQ(ours.PictureOfSlot(n), theirs.PictureOfSlot(n)) << "frame " << n;
    ASSERT_EQ(ours.KeyframeFor(n, -1), theirs.KeyframeFor(n, -1)) << "frame " << n;
  }
}

// From the tables on the first open, from the disk cache on the next (as a new process opens
// it), and through the probe's open file: ffmpeg's frames every time.
TEST_F(Mp4LongFilm, EngineDeliversFfmpegsFramesFromTheTablesThenTheDiskCache) {
  vktest::ExpectFilmFrames(film_, reference_);
  auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.containerIndexes, 1u);
  EXPECT_EQ(stats.diskLoads, 0u);
  EXPECT_TRUE(
      fs::exists(vkp::engine::disk_index::IndexFilePath(film_, vktest::FirstVideoStream(film_))));

  IndexCache::Clear();
  vkp::engine::ForgetProbedFiles();
  vkp::engine::IdleEngines::Clear();
  vkp::engine::FileInfo info;
  vkp::engine::OpenedFilePtr opened;
  ASSERT_EQ(vkp::engine::ProbeFile(film_, &info, &opened), S_OK);
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(vkp::engine::Mp4TableSourceOf(opened->get()), nullptr);
  vktest::ExpectFilmFrames(film_, reference_, std::move(opened));
  stats = IndexCache::GetStats();
  EXPECT_EQ(stats.containerIndexes, 0u);
  EXPECT_EQ(stats.diskLoads, 1u);
}

// The sound is read by the demuxer, even from the probe's open file: the same format and the
// same first second of PCM as from a plain open.
TEST_F(Mp4LongFilm, SoundIsTheDemuxersEvenFromTheProbesFile) {
  vkp::engine::FileInfo info;
  vkp::engine::OpenedFilePtr opened;
  ASSERT_EQ(vkp::engine::ProbeFile(film_, &info, &opened), S_OK);
  ASSERT_GE(info.firstAudio, 0);
  const int stream = info.streams[info.firstAudio].index;
  std::unique_ptr<vkp::engine::AudioEngine> fromProbe, plain;
  ASSERT_EQ(vkp::engine::AudioEngine::Create(film_, stream, &fromProbe, std::move(opened)), S_OK);
  ASSERT_EQ(vkp::engine::AudioEngine::Create(film_, stream, &plain), S_OK);
  EXPECT_EQ(fromProbe->Format().duration, plain->Format().duration);
  EXPECT_GT(fromProbe->Format().duration, int64_t{500} * 10000000);
  // The first second of each.
  const std::vector<uint8_t> a = vktest::NextSecondOfPcm(*fromProbe),
                             b = vktest::NextSecondOfPcm(*plain);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

// A long film whose pictures are not all shown (cut mid-GOP without re-encoding) is the
// demuxer's to read, on both opens; an index file made by a pass is never taken for one the
// tables made.
TEST_F(Mp4LongFilm, TrackThatIsNotPlainIsTheDemuxers) {
  const std::string cut = Made("film_cut_mid_gop.mp4", {"-ss", "0.52", "-i", film_, "-c", "copy"});
  ASSERT_FALSE(cut.empty());
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(cut, &reference));
  FormatContextPtr ctx;
  ASSERT_EQ(vkp::engine::OpenInput(cut, &ctx, IndexReading::Ours), S_OK);
  const vkp::engine::Mp4TableSource* tables = vkp::engine::Mp4TableSourceOf(ctx.get());
  ASSERT_NE(tables, nullptr);
  EXPECT_FALSE(tables->ReadsStream(ctx->streams[vktest::VideoStreamOf(ctx.get())]));
  vktest::ExpectFilmFrames(cut, reference);
  IndexCache::Clear();
  vkp::engine::IdleEngines::Clear();
  vktest::ExpectFilmFrames(cut, reference);

  // The plain film's index, stored as a demuxer's: not loaded as the tables'.
  FormatContextPtr whole;
  ASSERT_EQ(vkp::engine::OpenInput(film_, &whole), S_OK);
  const int stream = vktest::VideoStreamOf(whole.get());
  vkp::engine::FrameIndex index;
  ASSERT_EQ(vkp::engine::FrameIndex::Build(whole.get(), stream,
                                           vkp::engine::ContainerKind::Elementary, &index),
            S_OK);
  const auto traits =
      vkp::engine::TraitsOf(whole->streams[stream], vkp::engine::ContainerKind::Elementary);
  ASSERT_TRUE(vkp::engine::disk_index::Store(
      film_, stream, vkp::engine::disk_index::Serialize(film_, stream, traits, index)));
  vkp::engine::FrameIndex loaded;
  EXPECT_TRUE(vkp::engine::disk_index::Load(film_, stream, traits, &loaded));
  EXPECT_FALSE(vkp::engine::disk_index::Load(film_, stream, traits, &loaded,
                                             vkp::engine::disk_index::PacketOrigin::Mp4Tables));
}

// A long film cut short after its header (written first): its data box runs past the end, so
// the file is not taken for a plain one; the demuxer reads it, and the engine delivers
// ffmpeg's frames.
TEST_F(Mp4LongFilm, FilmCutShortAfterItsHeaderDeliversFfmpegsFrames) {
  const std::string faststart =
      Made("film_faststart.mp4", {"-i", film_, "-c", "copy", "-movflags", "faststart"});
  ASSERT_FALSE(faststart.empty());
  const std::string cut = (fs::path(faststart).parent_path() / "film_cut_short.mp4").string();
  fs::copy_file(faststart, cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, fs::file_size(faststart) - 100001);
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(cut, &reference));
  FormatContextPtr ctx;
  ASSERT_EQ(vkp::engine::OpenInput(cut, &ctx, IndexReading::Ours), S_OK);
  EXPECT_EQ(vkp::engine::Mp4TableSourceOf(ctx.get()), nullptr);
  vktest::ExpectFilmFrames(cut, reference);
}

// Copies of the film with bytes of its movie header (nearly all of it sample tables) changed:
// every open succeeds or says why, and every frame asked for comes or says why. Run under the
// sanitizers, this is where a table that lies would make the reader step outside its buffers.
TEST_F(Mp4LongFilm, DamagedTablesFailCleanly) {
  std::ifstream in(film_, std::ios::binary);
  const std::string intact((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t type = intact.rfind("moov");
  ASSERT_NE(type, std::string::npos);
  const size_t begin = type + 4, end = intact.size();  // the header is the file's last box
  const std::string copy = (fs::path(film_).parent_path() / "film_damaged.mp4").string();
  std::mt19937 rng(20261230);
  int opened = 0, delivered = 0;
  for (int n = 0; n < 40; ++n) {
    std::string bytes = intact;
    for (uint32_t k = 0, changes = 1 + rng() % 6; k < changes; ++k) {
      const size_t at = begin + rng() % (end - begin);
      bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0xff : rng());
    }
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    IndexCache::Clear();
    vkp::engine::IdleEngines::Clear();
    std::unique_ptr<vkp::engine::VideoEngine> engine;
    const int stream = vktest::FirstVideoStream(copy);
    vkp::engine::ForgetProbedFiles();
    if (stream < 0 || vkp::engine::VideoEngine::Create(copy, stream, 1, &engine) != S_OK) {
      EXPECT_FALSE(vkp::engine::LastOpenFailure().empty()) << "copy " << n;
      continue;
    }
    ++opened;
    const auto& format = engine->Format();
    std::vector<uint8_t> buffer(format.sizeImage);
    for (int64_t at : {int64_t{0}, format.duration / 2, format.duration - format.avgTimePerFrame}) {
      int64_t time = 0;
      ASSERT_EQ(engine->Seek(at), S_OK);
      const HRESULT hr = engine->NextFrame(buffer.data(), &time);
      if (hr == S_OK)
        ++delivered;
      else
        EXPECT_FALSE(engine->LastFailure().empty()) << "copy " << n << " at " << at;
    }
  }
  // Most changes hit sample sizes and positions, which still open.
  EXPECT_GT(opened, 20);
  EXPECT_GT(delivered, 0);
}

// Damage that the demuxer reads its own way is left to it: a timescale that is not a positive
// 32-bit number (the demuxer puts 1 in its place, and its edits then hide most pictures), a
// lost sync table (every sample a keyframe, which H.264 makes false), a sample count larger
// than its table or a sample size past 2^31 (the demuxer refuses the file, also when the
// damage lies past the samples the cut header shows), a composition offset past 2^28 in a track
// without edits (the demuxer drops the whole table). Our reading must not give another count or
// other frames than a plain open would.
struct Damage {
  const char* name;
  const char* box;    // the first box of this type in the file's header (the video track's)
  size_t offset;      // from the start of the box
  std::string bytes;  // written there
  bool opens;         // the file still opens
  // The engine on the demuxer's reading gives ffmpeg's frames (with the offsets dropped, the
  // demuxer's times put the pictures in decode order, which no decoder shows them in).
  bool framesAsFfmpeg = true;
  const char* alsoRenamed = nullptr;  // a box whose type becomes "free" as well
};

class Mp4DamagedHeader : public Mp4LongFilm, public ::testing::WithParamInterface<Damage> {};

TEST_P(Mp4DamagedHeader, IsReadAsThePlainOpenReadsIt) {
  const Damage& d = GetParam();
  std::ifstream in(film_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t type = bytes.find(d.box, bytes.rfind("moov"));
  ASSERT_NE(type, std::string::npos);
  bytes.replace(type - 4 + d.offset, d.bytes.size(), d.bytes);
  if (d.alsoRenamed) {
    const size_t renamed = bytes.find(d.alsoRenamed, bytes.rfind("moov"));
    ASSERT_NE(renamed, std::string::npos);
    bytes.replace(renamed, 4, "free");
  }
  const std::string path =
      (fs::path(film_).parent_path() / (std::string("film_") + d.name + ".mp4")).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  FormatContextPtr cut, whole;
  const HRESULT plainOpen = vkp::engine::OpenInput(path, &whole);
  EXPECT_EQ(vkp::engine::OpenInput(path, &cut, IndexReading::Ours), plainOpen);
  EXPECT_EQ(SUCCEEDED(plainOpen), d.opens);
  if (!d.opens) return;
  const int stream = vktest::VideoStreamOf(cut.get());
  ASSERT_GE(stream, 0);
  if (const vkp::engine::Mp4TableSource* tables = vkp::engine::Mp4TableSourceOf(cut.get())) {
    EXPECT_FALSE(tables->ReadsStream(cut->streams[stream]));
  }
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(vkp::engine::VideoEngine::Create(path, stream, 1, &engine), S_OK);
  ASSERT_EQ(engine->Format().frameCount, reference.size());
  const size_t count = reference.size();
  if (d.framesAsFfmpeg) vktest::ExpectReferenceFrames(*engine, reference, 2, {count - 1, 0});
}

INSTANTIATE_TEST_SUITE_P(
    Damages, Mp4DamagedHeader,
    ::testing::Values(Damage{"timescale_negative", "mdhd", 20, std::string("\xff\xff", 2), true},
                      Damage{"sync_table_lost", "stss", 4, "free", true},
                      Damage{"sample_count_past_table", "stsz", 16, std::string("\xff\xff", 2),
                             false},
                      Damage{"sample_size_past_2_31", "stsz", 20 + 4 * 5000, "\xff", false},
                      Damage{"composition_offset_past_2_28", "ctts", 8 + 8 + 8 * 5 + 4,
                             std::string("\x20\x00\x00\x00", 4), true, false, "edts"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
