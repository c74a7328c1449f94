// The frame numbering on lists of packets made by hand: what a demux pass of each kind of file
// gives, without the file. Each case states the slots and keyframes the engine relies on.
#include "engine/frame_index.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "vkplatform/dshow.h"

using vkp::engine::ContainerKind;
using vkp::engine::FrameIdentity;
using vkp::engine::FrameIndex;
using vkp::engine::IndexedPacket;
using vkp::engine::PacketList;
using vkp::engine::PacketNumbers;
using vkp::engine::StreamTraits;

namespace {

constexpr int64_t kNone = AV_NOPTS_VALUE;

// One packet: keyframe flag, pts, dts; its position is its place in the list (unique).
struct P {
  bool key;
  int64_t pts, dts;
  bool closedGop = false;
  bool discard = false;
  int64_t pos = -1;  // -1: 1000 + 100 x its place
  int64_t duration = 0;
};

PacketList List(const std::vector<P>& packets) {
  PacketList list;
  for (size_t i = 0; i < packets.size(); ++i) {
    IndexedPacket p;
    p.key = packets[i].key;
    p.pts = packets[i].pts;
    p.dts = packets[i].dts;
    p.pos = packets[i].pos >= 0 ? packets[i].pos : 1000 + 100 * static_cast<int64_t>(i);
    p.size = 50;
    p.duration = packets[i].duration;
    p.closedGop = packets[i].closedGop;
    if (packets[i].discard) p.slot = -2;
    list.packets.push_back(p);
  }
  return list;
}

StreamTraits Traits(ContainerKind container, AVCodecID codec, AVRational timeBase,
                    AVRational rate = {0, 1}) {
  StreamTraits t;
  t.container = container;
  t.codec = codec;
  t.timeBase = timeBase;
  t.avgFrameRate = rate;
  return t;
}

const AVRational kAviTick{1, 25};  // an AVI stream ticks once per chunk
constexpr int64_t kFrame = 400000;

// For every slot, the packet it shows (ByPacket) and the keyframe decoding starts from.
struct NumberingCase {
  const char* name;
  StreamTraits traits;
  std::vector<P> packets;
  FrameIdentity identity;
  std::vector<int> pictures;   // ByPacket: PictureOfSlot(n); ByCount: empty
  std::vector<int> keyframes;  // KeyframeFor(n, -1) for every slot n
  int64_t zeroTimestamp;
};

std::vector<NumberingCase> NumberingCases() {
  const auto mpeg2 =
      Traits(ContainerKind::Elementary, AV_CODEC_ID_MPEG2VIDEO, {1, 90000}, {30000, 1001});
  const auto aviMpeg4 = Traits(ContainerKind::Avi, AV_CODEC_ID_MPEG4, kAviTick);
  const auto aviMjpeg = Traits(ContainerKind::Avi, AV_CODEC_ID_MJPEG, kAviTick);
  const auto aviRle = Traits(ContainerKind::Avi, AV_CODEC_ID_MSRLE, kAviTick);
  const auto aviCinepak = Traits(ContainerKind::Avi, AV_CODEC_ID_CINEPAK, kAviTick);
  return {
      // MPEG-2 PS starting on an open GOP: the two B-frames stored after the first I display
      // before it and need the GOP before, which is not there. They get no slot.
      {"MpegOpenGopDropsLeadingBFrames",
       mpeg2,
       {{true, 3003 * 3, 0},
        {false, 3003 * 1, 3003},
        {false, 3003 * 2, 3003 * 2},
        {false, 3003 * 6, 3003 * 3},
        {false, 3003 * 4, 3003 * 4},
        {false, 3003 * 5, 3003 * 5},
        {true, 3003 * 9, 3003 * 6},
        {false, 3003 * 7, 3003 * 7},
        {false, 3003 * 8, 3003 * 8}},
       FrameIdentity::ByPacket,
       {0, 4, 5, 3, 7, 8, 6},
       {0, 0, 0, 0, 0, 0, 6},
       3003 * 3},
      // The same GOP closed: its B-frames decode from the I and show first.
      {"MpegClosedGopKeepsLeadingBFrames",
       mpeg2,
       {{true, 3003 * 3, 0, true},
        {false, 3003 * 1, 3003},
        {false, 3003 * 2, 3003 * 2},
        {false, 3003 * 4, 3003 * 3}},
       FrameIdentity::ByPacket,
       {1, 2, 0, 3},
       {0, 0, 0, 0},
       3003},
      // VfW storage of a B-frame codec: reference frames carry no pts, B-frames pts == dts.
      // The two B-frames after the first keyframe display before it (open GOP); a later open
      // GOP's keyframe counts its leading B-frames into its slot.
      {"AviOpenGopCountsInOutputOrder",
       aviMpeg4,
       {{true, kNone, 0},
        {false, 1, 1},
        {false, 2, 2},
        {false, kNone, 3},
        {false, 4, 4},
        {false, 5, 5},
        {true, kNone, 6},
        {false, 7, 7},
        {false, 8, 8},
        {false, kNone, 9}},
       FrameIdentity::ByCount,
       {},
       {0, 0, 0, 0, 0, 0, 6, 6},
       0},
      {"AviClosedGopStartKeepsItsBFrames",
       Traits(ContainerKind::Avi, AV_CODEC_ID_MPEG2VIDEO, kAviTick),
       {{true, kNone, 0, true}, {false, 1, 1}, {false, 2, 2}, {false, kNone, 3}},
       FrameIdentity::ByCount,
       {},
       {0, 0, 0, 0},
       0},
      // Empty chunks (dts gaps) repeat the picture before them; slot 0 is the first picture.
      {"AviEmptyChunksRepeatThePictureBefore",
       aviMjpeg,
       {{true, 2, 2}, {true, 3, 3}, {true, 6, 6}, {true, 7, 7}},
       FrameIdentity::ByPacket,
       {0, 1, 1, 1, 2, 3},
       {0, 1, 1, 1, 2, 3},
       2},
      // Chunks before the first keyframe flag (an index cut away or damaged) are pictures: a
      // decode of the file starts at the first chunk, and so do their slots.
      {"AviChunksBeforeTheFirstKeyFlagAreShown",
       aviRle,
       {{false, 0, 0}, {false, 1, 1}, {true, 2, 2}, {false, 3, 3}},
       FrameIdentity::ByPacket,
       {0, 1, 2, 3},
       {0, 0, 2, 2},
       0},
      // Every chunk flagged key in a codec with delta frames: only the first is a safe start.
      {"AviAllKeyDeltaCodecStartsAtTheFirst",
       aviRle,
       {{true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {true, 3, 3}},
       FrameIdentity::ByPacket,
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       0},
      // ... while an intra-only codec starts anywhere.
      {"AviAllKeyIntraCodecStartsAnywhere",
       aviMjpeg,
       {{true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {true, 3, 3}},
       FrameIdentity::ByPacket,
       {0, 1, 2, 3},
       {0, 1, 2, 3},
       0},
      // ... numbered from the first chunk's tick, wherever the stream starts.
      {"AviIntraChunksFromALaterTick",
       aviMjpeg,
       {{true, 5, 5}, {true, 6, 6}, {true, 7, 7}},
       FrameIdentity::ByPacket,
       {0, 1, 2},
       {0, 1, 2},
       5},
      // Cinepak keyframes may borrow codebooks: the first only, though others are flagged.
      {"AviCinepakStartsAtTheFirst",
       aviCinepak,
       {{true, 0, 0}, {false, 1, 1}, {true, 2, 2}, {false, 3, 3}},
       FrameIdentity::ByPacket,
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       0},
      // A repeated chunk number keeps the first picture under it.
      {"AviRepeatedChunkNumberKeepsTheFirst",
       aviMjpeg,
       {{true, 0, 0}, {true, 1, 1}, {true, 1, 1}, {true, 2, 2}},
       FrameIdentity::ByPacket,
       {0, 1, 3},
       {0, 1, 3},
       0},
      // Packets before the first keyframe and packets flagged for discarding (an edit list
      // starting mid-GOP) are decoded for reference only.
      {"PacketsThatAreNotShownGetNoSlot",
       Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {25, 1}),
       {{false, 0, 0}, {true, 1, 1}, {false, 2, 2, false, true}, {false, 3, 3}, {true, 4, 4}},
       FrameIdentity::ByPacket,
       {1, 3, 4},
       {1, 1, 4},
       1},
      // No keyframe flagged at all: the first packet is the only start.
      {"NoKeyframeFlaggedStartsAtTheFirstPacket",
       Traits(ContainerKind::Elementary, AV_CODEC_ID_MPEG4, {1, 25}, {25, 1}),
       {{false, 0, 0}, {false, 1, 1}, {false, 2, 2}},
       FrameIdentity::ByPacket,
       {0, 1, 2},
       {0, 0, 0},
       0},
      // A packet without a pts outside AVI (a PES the muxer left without one): by count.
      {"MissingPtsNumbersByCount",
       mpeg2,
       {{true, 3003, 0}, {false, kNone, 3003}, {false, 3003 * 2, 3003 * 2}},
       FrameIdentity::ByCount,
       {},
       {0, 0, 0},
       0},
  };
}

class Numbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(Numbering, SlotsAndKeyframes) {
  const NumberingCase& c = GetParam();
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(List(c.packets), c.traits, &index), S_OK);
  EXPECT_EQ(index.identity(), c.identity);
  ASSERT_EQ(index.frameCount(), c.keyframes.size());
  EXPECT_EQ(index.zeroTimestamp(), c.zeroTimestamp);
  for (size_t n = 0; n < c.keyframes.size(); ++n) {
    if (c.identity == FrameIdentity::ByPacket) {
      EXPECT_EQ(index.PictureOfSlot(n), c.pictures[n]) << "slot " << n;
    }
    EXPECT_EQ(index.KeyframeFor(n, -1), c.keyframes[n]) << "slot " << n;
  }
  EXPECT_EQ(index.KeyframeFor(c.keyframes.size(), -1), -1);
  EXPECT_EQ(index.duration(), static_cast<int64_t>(index.frameCount()) * index.avgTimePerFrame());
}

INSTANTIATE_TEST_SUITE_P(Packets, Numbering, ::testing::ValuesIn(NumberingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberingRetry, KeyframeBeforeStepsBackOnePerCall) {
  const auto traits = Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {25, 1});
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(List({{true, 0, 0},
                                     {false, 1, 1},
                                     {true, 2, 2},
                                     {false, 3, 3},
                                     {true, 4, 4},
                                     {false, 5, 5}}),
                               traits, &index),
            S_OK);
  EXPECT_EQ(index.KeyframeFor(5, -1), 4);
  EXPECT_EQ(index.KeyframeFor(5, 4), 2);
  EXPECT_EQ(index.KeyframeFor(5, 2), 0);
  EXPECT_EQ(index.KeyframeFor(5, 0), -1);
}

// Keys in decode order need no table of their own; a packet without one, or one out of order,
// makes the table necessary. Either way every key finds its packet and nothing else matches.
TEST(NumberingLookups, KeysInAndOutOfDecodeOrderFindTheirPackets) {
  const auto traits = Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {25, 1});
  struct Case {
    const char* what;
    std::vector<int64_t> positions;
  };
  const Case cases[] = {{"in order", {100, 200, 300, 400, 500}},
                        {"one unknown", {100, 200, -1, 400, 500}},
                        {"first and last unknown", {-1, 200, 300, 400, -1}},
                        {"one unknown, one out of order", {100, -1, 400, 300, 500}},
                        {"one out of order", {100, 300, 200, 400, 500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<P> packets = {
        {true, 0, 0}, {false, 3, 1}, {false, 1, 2}, {false, 2, 3}, {false, 4, 4}};
    PacketList list = List(packets);
    for (size_t i = 0; i < packets.size(); ++i) list.packets[i].pos = c.positions[i];
    FrameIndex index;
    ASSERT_EQ(FrameIndex::Number(std::move(list), traits, &index), S_OK);
    for (size_t i = 0; i < packets.size(); ++i) {
      const int at = static_cast<int>(i);
      if (c.positions[i] >= 0) {
        EXPECT_EQ(index.PacketAtPosition(c.positions[i]), at);
      }
      EXPECT_EQ(index.PacketAtDts(packets[i].dts), at);
      EXPECT_EQ(index.PacketAtPts(packets[i].pts), at);
    }
    for (int64_t absent : {int64_t{-1}, int64_t{0}, int64_t{150}, int64_t{600}})
      EXPECT_EQ(index.PacketAtPosition(absent), -1) << absent;
    EXPECT_EQ(index.PacketAtDts(5), -1);
    EXPECT_EQ(index.PacketAtPts(kNone), -1);
  }
}

TEST(NumberingLookups, DuplicatePositionsAndTimestampsIdentifyNothing) {
  const auto traits = Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {25, 1});
  // Packets 1 and 2 share a position, 2 and 3 a dts; 3 and 4 display in the other order.
  std::vector<P> packets = {{true, 0, 0, false, false, 100},
                            {false, 1, 1, false, false, 200},
                            {false, 2, 2, false, false, 200},
                            {false, 4, 2, false, false, 400},
                            {false, 3, 3, false, false, 500}};
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(List(packets), traits, &index), S_OK);
  EXPECT_EQ(index.PacketAtPosition(100), 0);
  EXPECT_EQ(index.PacketAtPosition(200), -1);
  EXPECT_EQ(index.PacketAtPosition(400), 3);
  EXPECT_EQ(index.PacketAtPosition(300), -1);
  EXPECT_EQ(index.PacketAtDts(2), -1);
  EXPECT_EQ(index.PacketAtDts(3), 4);
  EXPECT_EQ(index.PacketAtPts(4), 3);
  // The byte seek for a packet goes to the closest earlier one that starts before it.
  EXPECT_EQ(index.ByteSeekTarget(2), 100);
  EXPECT_EQ(index.ByteSeekTarget(3), 200);
  EXPECT_EQ(index.ByteSeekTarget(0), 0);
  // Slots still follow presentation order.
  EXPECT_EQ(index.frameCount(), 5u);
  EXPECT_EQ(index.PictureOfSlot(3), 4);
  EXPECT_EQ(index.PictureOfSlot(4), 3);
}

// Pictures shown before the first keyframe's (its flag lost): every later slot moves by their
// count; they have no keyframe to start from. ByPacket maps them to their packets, and refuses
// a packet it does not know or already shows.
TEST(LeadingPictures, LaterSlotsMoveByTheirCount) {
  const auto mpeg2 =
      Traits(ContainerKind::Elementary, AV_CODEC_ID_MPEG2VIDEO, {1, 90000}, {30000, 1001});
  FrameIndex byPacket;
  ASSERT_EQ(FrameIndex::Number(List({{false, 3003 * 2, 0},
                                     {false, 3003, 3003},
                                     {true, 3003 * 4, 3003 * 2},
                                     {false, 3003 * 3, 3003 * 3},
                                     {false, 3003 * 5, 3003 * 4}}),
                               mpeg2, &byPacket),
            S_OK);
  ASSERT_EQ(byPacket.frameCount(), 2u);
  const FrameIndex moved = byPacket.WithLeadingPictures({1, 0, 3});
  ASSERT_EQ(moved.frameCount(), 5u);
  EXPECT_EQ(moved.duration(), 5 * moved.avgTimePerFrame());
  const int pictures[] = {1, 0, 3, 2, 4}, keyframes[] = {-1, -1, -1, 2, 2};
  for (size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(moved.PictureOfSlot(n), pictures[n]) << n;
    EXPECT_EQ(moved.KeyframeFor(n, -1), keyframes[n]) << n;
  }
  EXPECT_EQ(byPacket.frameCount(), 2u) << "the original is shared, and stays";
  EXPECT_EQ(byPacket.WithLeadingPictures({1, -1}).frameCount(), 2u);
  EXPECT_EQ(byPacket.WithLeadingPictures({1, 2}).frameCount(), 2u);

  FrameIndex byCount;
  ASSERT_EQ(FrameIndex::Number(List({{false, kNone, 0},
                                     {false, 1, 1},
                                     {true, kNone, 2},
                                     {false, kNone, 3},
                                     {true, kNone, 4}}),
                               Traits(ContainerKind::Avi, AV_CODEC_ID_MPEG4, kAviTick), &byCount),
            S_OK);
  ASSERT_EQ(byCount.frameCount(), 3u);
  const FrameIndex counted = byCount.WithLeadingPictures({-1, 1, -1});
  ASSERT_EQ(counted.frameCount(), 6u);
  const int starts[] = {-1, -1, -1, 2, 2, 4};
  for (size_t n = 0; n < 6; ++n) EXPECT_EQ(counted.KeyframeFor(n, -1), starts[n]) << n;
}

// Packets that make no picture (placeholders of skipped pictures) leave the count, and every
// later keyframe's slot moves back by those before it; ByPacket is left as it is.
TEST(PicturelessPackets, LeaveTheCountAndMoveLaterKeyframes) {
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(List({{true, kNone, 0},
                                     {false, kNone, 1},
                                     {false, kNone, 2},
                                     {true, kNone, 3},
                                     {false, kNone, 4},
                                     {true, kNone, 5}}),
                               Traits(ContainerKind::Avi, AV_CODEC_ID_MPEG4, kAviTick), &index),
            S_OK);
  const FrameIndex fewer = index.WithoutPictures({2, 4});
  ASSERT_EQ(fewer.frameCount(), 4u);
  EXPECT_EQ(fewer.duration(), 4 * fewer.avgTimePerFrame());
  const int starts[] = {0, 0, 3, 5};
  for (size_t n = 0; n < 4; ++n) EXPECT_EQ(fewer.KeyframeFor(n, -1), starts[n]) << n;
  EXPECT_EQ(index.frameCount(), 6u);
  const FrameIndex mjpeg = [] {
    FrameIndex i;
    FrameIndex::Number(List({{true, 0, 0}, {true, 1, 1}}),
                       Traits(ContainerKind::Avi, AV_CODEC_ID_MJPEG, kAviTick), &i);
    return i;
  }();
  EXPECT_EQ(mjpeg.WithoutPictures({1}).frameCount(), 2u);
}

TEST(NumberingFailures, NothingToShowIsNotAVideo) {
  const auto traits = Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {25, 1});
  FrameIndex index;
  EXPECT_EQ(FrameIndex::Number(PacketList(), traits, &index), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(FrameIndex::Number(List({{true, 0, 0, false, true}, {false, 1, 1, false, true}}),
                               traits, &index),
            VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(index.frameCount(), 0u);
}

// Frame time and duration from the stream's rate, its time base, or its timestamps.
struct TimingCase {
  const char* name;
  StreamTraits traits;
  std::vector<P> packets;
  int64_t timePerFrame;
};

std::vector<TimingCase> TimingCases() {
  const auto h264 = [](AVRational tb, AVRational rate) {
    return Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, tb, rate);
  };
  return {
      {"ConstantRateKeepsTheStatedFrameTime",
       h264({1, 1000}, {25, 1}),
       {{true, 0, 0}, {false, 40, 40}, {false, 80, 80}},
       kFrame},
      // NTSC rate: 333667 (rounded), as every caller on the 100-ns grid expects.
      {"NtscRate",
       h264({1, 90000}, {30000, 1001}),
       {{true, 0, 0}, {false, 3003, 3003}, {false, 6006, 6006}},
       333667},
      // Steady steps of 50 ms against a stated 25 fps: the steps' mean, not the stated rate.
      {"SteadyStepsOverruleAnotherStatedRate",
       h264({1, 1000}, {25, 1}),
       {{true, 0, 0}, {false, 50, 50}, {false, 100, 100}},
       500000},
      // Steps of 50, 50, 67 and 66 ms, the last lasting 67: the mean over the 300 ms span.
      {"VariableRateTakesTheMeanOverTheSpan",
       h264({1, 1000}, {0, 1}),
       {{true, 0, 0},
        {false, 50, 50},
        {false, 100, 100},
        {false, 167, 167},
        {false, 233, 233, false, false, -1, 67}},
       600000},
      // No rate, no duration on the last: the mean step.
      {"NoRateTakesTheMeanStep",
       h264({1, 1000}, {0, 1}),
       {{true, 0, 0}, {false, 30, 30}, {false, 60, 60}},
       300000},
      // No rate and a single picture: 25 fps is assumed.
      {"NothingToGoByIsTwentyFiveFps", h264({1, 1000}, {0, 1}), {{true, 0, 0}}, kFrame},
      // AVI: one tick per chunk, whatever the rate fields say.
      {"AviTicksOncePerChunk",
       Traits(ContainerKind::Avi, AV_CODEC_ID_MJPEG, {1001, 30000}, {25, 1}),
       {{true, 0, 0}, {true, 1, 1}},
       333667},
      // An H.264 AVI remuxed at twice the chunk rate, an empty chunk after each picture (the
      // pass does not list empty chunks): the pictures share the chunks' span, 40 ms each.
      {"AviCountedPicturesShareTheEmptyChunksSpan",
       Traits(ContainerKind::Avi, AV_CODEC_ID_H264, {1, 50}, {50, 1}),
       {{true, kNone, 0}, {false, kNone, 2}, {false, kNone, 4}, {false, kNone, 6}},
       kFrame},
      // One chunk dropped among five pictures: the mean step, five chunks over four steps.
      {"AviCountedPicturesAfterADroppedChunk",
       Traits(ContainerKind::Avi, AV_CODEC_ID_H264, {1, 25}, {25, 1}),
       {{true, kNone, 0},
        {false, kNone, 1},
        {false, kNone, 3},
        {false, kNone, 4},
        {false, kNone, 5}},
       500000},
  };
}

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, FrameTimeAndDuration) {
  const TimingCase& c = GetParam();
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(List(c.packets), c.traits, &index), S_OK);
  EXPECT_EQ(index.avgTimePerFrame(), c.timePerFrame);
  EXPECT_EQ(index.duration(), static_cast<int64_t>(c.packets.size()) * c.timePerFrame);
  for (size_t n = 0; n < c.packets.size(); ++n) EXPECT_EQ(index.SlotTime(n), n * c.timePerFrame);
}

INSTANTIATE_TEST_SUITE_P(Packets, Timing, ::testing::ValuesIn(TimingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Extreme header timings (an AVI's dwScale/dwRate is its time base; other containers state a
// rate): whatever the header says, the duration is frameCount whole frame times without
// overflowing, so that duration / frame time gives the count back, and the frame time is
// positive.
TEST(ExtremeTiming, DurationHoldsTheCountWithoutOverflow) {
  const int kMaxInt = std::numeric_limits<int>::max();
  struct Case {
    ContainerKind container;
    AVRational timeBase, rate;
    size_t packets;
  };
  const Case cases[] = {
      {ContainerKind::Avi, {kMaxInt, 1}, {0, 1}, 440},          // scale 2^31-1, rate 1
      {ContainerKind::Avi, {kMaxInt, 2}, {0, 1}, 440},          // FFmpeg's reduction of 2^32-1 / 1
      {ContainerKind::Avi, {kMaxInt, 1}, {0, 1}, 1},            // one picture, 68 years
      {ContainerKind::Avi, {1, kMaxInt}, {0, 1}, 440},          // rate 2^31-1: a frame time of 0
      {ContainerKind::Avi, {1, 1}, {0, 1}, 440},                // one frame a second
      {ContainerKind::Elementary, {1, 25}, {1, kMaxInt}, 440},  // a rate of one per 68 years
      {ContainerKind::Elementary, {1, 25}, {kMaxInt, 1}, 440},  // 2^31-1 fps
      {ContainerKind::Elementary, {kMaxInt, 1}, {0, 1}, 440},   // no rate, huge steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "time base " << c.timeBase.num << "/" << c.timeBase.den
                                      << " rate " << c.rate.num << "/" << c.rate.den);
    std::vector<P> packets;
    for (size_t i = 0; i < c.packets; ++i)
      packets.push_back({i == 0, static_cast<int64_t>(i), static_cast<int64_t>(i)});
    FrameIndex index;
    ASSERT_EQ(
        FrameIndex::Number(List(packets),
                           Traits(c.container, AV_CODEC_ID_MJPEG, c.timeBase, c.rate), &index),
        S_OK);
    ASSERT_EQ(index.frameCount(), c.packets);
    ASSERT_GT(index.avgTimePerFrame(), 0);
    EXPECT_GT(index.duration(), 0);
    EXPECT_EQ(index.duration() / index.avgTimePerFrame(), static_cast<int64_t>(c.packets));
    EXPECT_EQ(index.SlotAt(index.SlotTime(c.packets - 1)), c.packets - 1);
    EXPECT_EQ(index.SlotAt(std::numeric_limits<int64_t>::max()), c.packets - 1);
  }
}

// Timestamps at the ends of the 64-bit range: no overflow in the numbering or the timing.
TEST(ExtremeTiming, TimestampsAtTheLimits) {
  const int64_t big = std::numeric_limits<int64_t>::max() - 10;
  const int64_t small = std::numeric_limits<int64_t>::min() + 10;
  const auto traits = Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {0, 1});
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(List({{true, small, small}, {false, 0, 0}, {false, big, big}}),
                               traits, &index),
            S_OK);
  EXPECT_EQ(index.frameCount(), 3u);
  EXPECT_GT(index.avgTimePerFrame(), 0);
  EXPECT_EQ(index.duration() / index.avgTimePerFrame(), 3);
  // An AVI chunk number that jumps by 2^40 (a damaged index) makes no trillion slots.
  const auto avi = Traits(ContainerKind::Avi, AV_CODEC_ID_MJPEG, kAviTick);
  ASSERT_EQ(FrameIndex::Number(List({{true, 0, 0}, {true, 1, 1}, {true, 1LL << 40, 1LL << 40}}),
                               avi, &index),
            S_OK);
  EXPECT_EQ(index.frameCount(), 2u);
}

// The slot shown at a time is the nearest one: a request for n x frame time in any rounding
// gets n, a half frame rounds up, and times past the end or before the start are clamped.
TEST(SlotRounding, NearestSlotAtHalfFramesAndLimits) {
  for (int64_t frame : {int64_t{400000}, int64_t{333667}, int64_t{3}}) {
    SCOPED_TRACE(frame);
    std::vector<P> packets;
    for (int i = 0; i < 10; ++i) packets.push_back({i == 0, i * frame, i * frame});
    FrameIndex index;
    ASSERT_EQ(
        FrameIndex::Number(
            List(packets),
            Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 10000000}, {0, 1}), &index),
        S_OK);
    ASSERT_EQ(index.avgTimePerFrame(), frame);
    const int64_t half = (frame + 1) / 2;
    for (size_t n = 0; n < 10; ++n) {
      const int64_t t = static_cast<int64_t>(n) * frame;
      EXPECT_EQ(index.SlotAt(t), n);
      if (n > 0) {
        EXPECT_EQ(index.SlotAt(t - 1), n);
      }
      EXPECT_EQ(index.SlotAt(t + half - 1), n);
      EXPECT_EQ(index.SlotAt(t + half), std::min<size_t>(n + 1, 9));
    }
    EXPECT_EQ(index.SlotAt(-1), 0u);
    EXPECT_EQ(index.SlotAt(std::numeric_limits<int64_t>::min()), 0u);
    EXPECT_EQ(index.SlotAt(std::numeric_limits<int64_t>::max()), 9u);
  }
  // A stored index may hold the longest frame time its one slot allows: half of it rounds
  // without overflow.
  FrameIndex one;
  ASSERT_EQ(FrameIndex::Number(List({{true, 0, 0}}),
                               Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {0, 1}),
                               &one),
            S_OK);
  FrameIndex::Layout laid = one.Laid();
  laid.avgTimePerFrame = laid.duration = std::numeric_limits<int64_t>::max();
  FrameIndex loaded;
  ASSERT_TRUE(FrameIndex::FromLayout(laid, nullptr, &loaded));
  EXPECT_EQ(loaded.SlotAt(1), 0u);
  EXPECT_EQ(loaded.SlotAt(std::numeric_limits<int64_t>::max()), 0u);
}

// The bound on slots and packets: a longer AVI (empty chunks make slots without packets) is
// numbered up to the bound and no further.
TEST(PacketBound, SlotsStopAtTheBound) {
  const int64_t bound = static_cast<int64_t>(FrameIndex::kMaxIndexedPackets);
  const auto avi = Traits(ContainerKind::Avi, AV_CODEC_ID_MJPEG, kAviTick);
  FrameIndex index;
  ASSERT_EQ(
      FrameIndex::Number(List({{true, 0, 0}, {true, bound - 1, bound - 1}, {true, bound, bound}}),
                         avi, &index),
      S_OK);
  EXPECT_EQ(index.frameCount(), static_cast<size_t>(bound));
  EXPECT_EQ(index.PictureOfSlot(static_cast<size_t>(bound) - 2), 0);
  EXPECT_EQ(index.PictureOfSlot(static_cast<size_t>(bound) - 1), 1);
}

// Copies share the tables; the memo of a decoded picture is seen through every copy.
TEST(IndexCopies, ShareTablesAndTheDecodeMemo) {
  FrameIndex index;
  ASSERT_EQ(FrameIndex::Number(
                List({{true, 0, 0}, {false, 1, 1}}),
                Traits(ContainerKind::Elementary, AV_CODEC_ID_H264, {1, 25}, {25, 1}), &index),
            S_OK);
  FrameIndex copy = index;
  EXPECT_EQ(copy.packets().data(), index.packets().data());
  EXPECT_FALSE(copy.PicturesDecode());
  index.NotePicturesDecode();
  EXPECT_TRUE(copy.PicturesDecode());
  EXPECT_GT(index.MemoryBytes(), 2 * sizeof(IndexedPacket));
}

// 23 MJPEG pictures in AVI, each a keyframe, numbered.
HRESULT IntraFilm(FrameIndex* index) {
  std::vector<P> packets;
  for (int i = 0; i < 23; ++i) packets.push_back({true, kNone, i});
  return FrameIndex::Number(List(packets), Traits(ContainerKind::Avi, AV_CODEC_ID_MJPEG, kAviTick),
                            index);
}

}  // namespace

// An intra-only film's slot and keyframe tables only count its packets: they are laid as
// counting tables (stored as their count alone), and read back they number the film as before.
// A counting table of another length than the packets is refused.
TEST(LaidTables, CountingTablesOfAnIntraFilm) {
  FrameIndex index;
  ASSERT_EQ(IntraFilm(&index), S_OK);
  const FrameIndex::Layout laid = index.Laid();
  ASSERT_TRUE(laid.slotPictures.counting());
  ASSERT_TRUE(laid.keyframes.counting());
  FrameIndex loaded;
  ASSERT_TRUE(FrameIndex::FromLayout(laid, nullptr, &loaded));
  ASSERT_EQ(loaded.frameCount(), 23u);
  for (size_t n = 0; n < 23; ++n) {
    EXPECT_EQ(loaded.PictureOfSlot(n), static_cast<int>(n));
    EXPECT_EQ(loaded.KeyframeFor(n, -1), static_cast<int>(n));
    EXPECT_EQ(loaded.KeyframeFor(n, static_cast<int>(n)), static_cast<int>(n) - 1);
  }

  for (size_t count : {22u, 24u}) {
    for (bool keyframes : {false, true}) {
      FrameIndex::Layout l = laid;
      (keyframes ? l.keyframes : l.slotPictures) = PacketNumbers::Counting(count);
      if (!keyframes) l.slotCount = count;
      l.duration = static_cast<int64_t>(l.slotCount) * l.avgTimePerFrame;
      FrameIndex out;
      EXPECT_FALSE(FrameIndex::FromLayout(l, nullptr, &out))
          << (keyframes ? "keyframes " : "slots ") << count;
    }
  }
}

// The tables an index file hands back are checked against each other before use: a slot that
// shows no packet, or keyframes out of order or past the packets, refuse the whole index,
// wherever in the table the fault lies (the checks take several entries at a time).
TEST(LaidTables, AnyEntryOutOfPlaceRefusesThem) {
  FrameIndex index;
  ASSERT_EQ(IntraFilm(&index), S_OK);
  // Stored tables, as a film whose pictures are not all keyframes in order would have.
  FrameIndex::Layout laid = index.Laid();
  const std::vector<int32_t> slots = laid.slotPictures.ToVector();
  const std::vector<int32_t> keys = laid.keyframes.ToVector();
  laid.slotPictures = slots;
  laid.keyframes = keys;
  ASSERT_EQ(laid.identity, FrameIdentity::ByPacket);
  ASSERT_EQ(laid.slotPictures.size(), 23u);
  ASSERT_EQ(laid.keyframes.size(), 23u);
  FrameIndex loaded;
  ASSERT_TRUE(FrameIndex::FromLayout(laid, nullptr, &loaded));
  EXPECT_EQ(loaded.frameCount(), 23u);

  for (bool keyframes : {false, true}) {
    const std::vector<int32_t>& table = keyframes ? keys : slots;
    for (size_t at : {0u, 1u, 4u, 5u, 8u, 21u, 22u}) {
      for (int value : {-1, 23, INT_MIN}) {
        std::vector<int32_t> spoilt(table.begin(), table.end());
        spoilt[at] = value;
        FrameIndex::Layout l = laid;
        (keyframes ? l.keyframes : l.slotPictures) = spoilt;
        FrameIndex out;
        EXPECT_FALSE(FrameIndex::FromLayout(l, nullptr, &out))
            << (keyframes ? "keyframe " : "slot ") << at << " = " << value;
      }
      if (keyframes && at > 0) {  // the same number twice: not increasing
        std::vector<int32_t> spoilt(table.begin(), table.end());
        spoilt[at] = spoilt[at - 1];
        FrameIndex::Layout l = laid;
        l.keyframes = spoilt;
        FrameIndex out;
        EXPECT_FALSE(FrameIndex::FromLayout(l, nullptr, &out)) << "keyframe " << at << " again";
      }
    }
  }
}
