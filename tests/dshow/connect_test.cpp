// Intelligent connection: the types a restricted Sample Grabber ends up connected with, the
// filters the graph inserts for them, and what a connection that cannot be made leaves.
#include <gtest/gtest.h>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

// Builds a capture graph for a media file and a wanted type, then inspects what the graph ended up
// with. Each test goes through CaptureGraph::Build, whose result is that of the connection, and
// reads the agreed type from the grabber's pin or looks up inserted filters by name. The failure
// cases check the reverse: no connection and no leftover filters. The last test follows reference
// counts as the graph and then the grabber go away.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(com_.hr)); }
  // Lives in the fixture, so it is destroyed after the graphs and references that the test bodies
  // hold as locals.
  ComScope com_;
};

TEST_F(ConnectTest, VideoGrabberGetsBottomUpRgb24WithItsFrameTime) {
  const struct {
    const char* file;
    LONG width, height;
    // In units of 100 ns: 400000 is 40 ms, or 25 frames a second, and 333667 is about 33.37 ms, or
    // 29.97 frames a second.
    REFERENCE_TIME frameTime;
  } cases[] = {
      {"mjpeg_pcm16.avi", 160, 120, 400000},      {"h264_bframes.avi", 160, 120, 400000},
      {"mpeg1_system_mp2.mpg", 176, 144, 333667}, {"mpeg2_ps_open_gop.mpg", 176, 144, 333667},
      {"h264_aac.mp4", 160, 120, 400000},         {"mpeg4_video_only.mkv", 160, 120, 400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CaptureGraph g;
    ASSERT_EQ(S_OK, g.Build(vktest::TestMedia(c.file), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
    MediaTypeRecord type;
    ASSERT_EQ(S_OK, g.ConnectedType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, type.mt.majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB24, type.mt.subtype));
    // Fatal, because the format block may be read as a VIDEOINFOHEADER only when the format type
    // says so.
    ASSERT_TRUE(IsEqualGUID(FORMAT_VideoInfo, type.mt.formattype));
    const auto* info = type.Format<VIDEOINFOHEADER>();
    ASSERT_NE(nullptr, info);
    // Rounds the row up to a multiple of 4 bytes. Width 176 gives 528, which is already one, so
    // the picture size expected below is 528 * 144 = 76032.
    const DWORD stride = (DWORD(c.width) * 3 + 3) & ~3u;
    EXPECT_EQ(c.width, info->bmiHeader.biWidth);
    EXPECT_EQ(c.height, info->bmiHeader.biHeight) << "positive: bottom row first";
    EXPECT_EQ(24, info->bmiHeader.biBitCount);
    EXPECT_EQ(BI_RGB, info->bmiHeader.biCompression);
    EXPECT_EQ(stride * DWORD(c.height), info->bmiHeader.biSizeImage);
    EXPECT_EQ(c.frameTime, info->AvgTimePerFrame);

    // The renderer behind the grabber is connected with the same type.
    Ref<IPin> grabberOut;
    ASSERT_EQ(S_OK, GetFirstPin(g.grabberFilter.get(), PINDIR_OUTPUT, grabberOut.Out()));
    MediaTypeRecord passed;
    ASSERT_EQ(S_OK, grabberOut->ConnectionMediaType(&passed.mt));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB24, passed.mt.subtype));
    // Compares only the size of the format block, not its contents.
    EXPECT_EQ(type.mt.cbFormat, passed.mt.cbFormat);
  }
}

TEST_F(ConnectTest, AudioGrabberGetsInterleavedIntegerPcm) {
  const struct {
    const char* file;
    DWORD rate;
    WORD channels, bits;
  } cases[] = {
      {"mjpeg_pcm16.avi", 44100, 2, 16},
      {"mpeg4_bframes_pcm8.avi", 22050, 1, 8},
      {"mpeg1_system_mp2.mpg", 44100, 1, 16},
      {"h264_aac.mp4", 44100, 1, 16},  // through the sibling of the first (video) pin
      {"audio_only_pcm16.wav", 44100, 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CaptureGraph g;
    ASSERT_EQ(S_OK, g.Build(vktest::TestMedia(c.file), MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    MediaTypeRecord type;
    ASSERT_EQ(S_OK, g.ConnectedType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, type.mt.subtype));
    // As with video, the format type decides whether the block may be read as a WAVEFORMATEX.
    ASSERT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, type.mt.formattype));
    const auto* wave = type.Format<WAVEFORMATEX>();
    ASSERT_NE(nullptr, wave);
    EXPECT_EQ(WAVE_FORMAT_PCM, wave->wFormatTag);
    EXPECT_EQ(c.rate, wave->nSamplesPerSec);
    EXPECT_EQ(c.channels, wave->nChannels);
    EXPECT_EQ(c.bits, wave->wBitsPerSample);
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes per sample frame, hence 44100 * 4 = 176400
    // bytes a second in the next check.
    EXPECT_EQ(c.channels * c.bits / 8, wave->nBlockAlign);
    EXPECT_EQ(c.rate * wave->nBlockAlign, wave->nAvgBytesPerSec);
  }
}

TEST_F(ConnectTest, ContainerSourcesGetASplitterAndADecoderInserted) {
  CaptureGraph g;
  ASSERT_EQ(S_OK,
            g.Build(vktest::TestMedia("mjpeg_pcm16.avi"), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  for (const char16_t* name : {u"AVI Splitter", u"Video Decoder"}) {
    Ref<IBaseFilter> inserted;
    EXPECT_EQ(S_OK, g.graph->FindFilterByName(name, inserted.Out()))
        << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
  // The audio test connects sound from this same file, so the missing audio decoder shows that a
  // video request builds only the video branch.
  Ref<IBaseFilter> none;
  EXPECT_TRUE(FAILED(g.graph->FindFilterByName(u"Audio Decoder", none.Out())));
}

TEST_F(ConnectTest, NoStreamOfTheWantedKindFailsAndLeavesTheGraphAsItWas) {
  const struct {
    const char* file;
    GUID major, subtype;
  } cases[] = {
      {"mpeg4_video_only.mkv", MEDIATYPE_Audio, MEDIASUBTYPE_PCM},
      {"h264_bframes.avi", MEDIATYPE_Audio, MEDIASUBTYPE_PCM},
      {"audio_only_pcm16.wav", MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
      {"unknown_codec.avi", MEDIATYPE_Video, MEDIASUBTYPE_RGB24},  // no decoder for it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CaptureGraph g;
    // The wanted kind may be absent, or present without a decoder; both must end in the same
    // status.
    EXPECT_EQ(VFW_E_CANNOT_CONNECT, g.Build(vktest::TestMedia(c.file), c.major, c.subtype));
    // The source filter is still in place after the failure, but its output pin must be free
    // again, not left joined to a splitter.
    Ref<IPin> out, peer;
    ASSERT_EQ(S_OK, GetFirstPin(g.source.get(), PINDIR_OUTPUT, out.Out()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(peer.Out()));
    // Filters tried on the way to the failure must be out of the graph too, so these names are
    // looked up whatever the file.
    for (const char16_t* name : {u"AVI Splitter", u"Video Decoder", u"Audio Decoder"}) {
      Ref<IBaseFilter> inserted;
      EXPECT_TRUE(FAILED(g.graph->FindFilterByName(name, inserted.Out())));
    }
    MediaTypeRecord type;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, g.ConnectedType(&type));
  }
}

TEST_F(ConnectTest, ReleasingTheGraphUndoesItsConnectionsAndFreesTheCallback) {
  // Declared outside the block so that both outlive the graph and can be examined after it.
  Ref<BlockingGrabberCallback> callback;
  Ref<IBaseFilter> grabberFilter;
  {
    CaptureGraph g;
    ASSERT_EQ(S_OK,
              g.Build(vktest::TestMedia("h264_aac.mp4"), MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
    callback = g.callback;
    grabberFilter = g.grabberFilter;
    EXPECT_EQ(3u, callback->References()) << "ours, the graph helper's and the grabber's";
  }
  // The graph is gone; the grabber outlives it, disconnected and out of any graph.
  FILTER_INFO info{};
  ASSERT_EQ(S_OK, grabberFilter->QueryFilterInfo(&info));
  // QueryFilterInfo adds a reference to the graph it returns; with a null graph there is nothing
  // to release.
  EXPECT_EQ(nullptr, info.pGraph);
  Ref<IPin> in, peer;
  ASSERT_EQ(S_OK, GetFirstPin(grabberFilter.get(), PINDIR_INPUT, in.Out()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(peer.Out()));
  // A pin reference can keep its filter alive, so it goes before the grabber's own.
  in.Reset();
  grabberFilter.Reset();
  // Of the three references counted above, the helper's went with the block and the grabber's with
  // the grabber, which leaves ours.
  EXPECT_EQ(1u, callback->References()) << "the grabber let go of its callback";
}

}  // namespace
}  // namespace dshowtest
