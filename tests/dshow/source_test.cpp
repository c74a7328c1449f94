// Source filter selection: which pins and media types AddSourceFilter's filter offers for
// each kind of file, how its enumerators behave, and how unusable files are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

// Packs the tag with its first character in the lowest byte, so "avc1" gives 0x31637661. The array
// parameter accepts exactly four characters and the terminator, and the uint8_t casts keep a
// character above 0x7F from sign-extending into the higher bytes.
constexpr uint32_t Fourcc(const char (&tag)[5]) {
  return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 |
         uint32_t(uint8_t(tag[2])) << 16 | uint32_t(uint8_t(tag[3])) << 24;
}

// The FOURCC family of subtypes: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
bool IsFourccSubtype(const GUID& subtype, uint32_t fourcc) {
  // Only the first field varies within the family; the other three are fixed, so a subtype with
  // the right code but another tail does not match.
  const GUID expected{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  return IsEqualGUID(subtype, expected);
}

// Holds copies of the two GUIDs, which stay valid after the media type they came from is deleted.
struct OfferedType {
  GUID major;
  GUID subtype;
};

class SourceFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(com_.hr));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, graph_.OutVoid()));
  }
  // The first media type of every output pin, in pin order.
  std::vector<OfferedType> OfferedTypes(IBaseFilter* source) {
    std::vector<OfferedType> offered;
    Ref<IEnumPins> pins;
    EXPECT_EQ(S_OK, source->EnumPins(pins.Out()));
    Ref<IPin> pin;
    while (pins->Next(1, pin.Out(), nullptr) == S_OK) {
      // Starts at the opposite value, so a QueryDirection that succeeds without writing anything
      // still fails the check below.
      PIN_DIRECTION direction = PINDIR_INPUT;
      EXPECT_EQ(S_OK, pin->QueryDirection(&direction));
      EXPECT_EQ(PINDIR_OUTPUT, direction) << "a source filter has only output pins";
      Ref<IEnumMediaTypes> types;
      EXPECT_EQ(S_OK, pin->EnumMediaTypes(types.Out()));
      AM_MEDIA_TYPE* type = nullptr;
      ULONG fetched = 0;
      EXPECT_EQ(S_OK, types->Next(1, &type, &fetched));
      EXPECT_EQ(1u, fetched);
      // A failed Next leaves the pointer null; the pin then adds no entry, and the caller's size
      // check reports it as well.
      if (type) offered.push_back({type->majortype, type->subtype});
      DeleteMediaType(type);
      EXPECT_EQ(S_FALSE, types->Next(1, &type, nullptr)) << "one type per pin";
    }
    return offered;
  }

  // Declared before graph_ because members are destroyed in reverse order: the graph reference
  // goes first, while com_ still exists.
  ComScope com_;
  Ref<IGraphBuilder> graph_;
};

TEST_F(SourceFilterTest, ContainersOfferOneStreamPinOthersOnePinPerElementaryStream) {
  const GUID kFourccFamily = GUID_NULL;  // subtype checked against a FOURCC below
  struct Case {
    const char* file;
    std::vector<OfferedType> expected;
    // Either empty, which selects the exact subtype comparison, or one code for each entry of
    // expected, since both are indexed by pin number.
    std::vector<uint32_t> fourccs;  // for elementary pins, in pin order
  };
  const Case cases[] = {
      {"mjpeg_pcm16.avi", {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}}, {}},
      {"unknown_codec.avi", {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}}, {}},
      {"mpeg1_system_mp2.mpg", {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System}}, {}},
      // Video before audio, whatever the file's order.
      {"h264_aac.mp4",
       {{MEDIATYPE_Video, kFourccFamily}, {MEDIATYPE_Audio, kFourccFamily}},
       {Fourcc("avc1"), Fourcc("mp4a")}},
      {"audio_only_pcm16.wav", {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Ref<IBaseFilter> source;
    ASSERT_EQ(S_OK, AddSource(graph_.get(), vktest::TestMedia(c.file), source.Out()));
    const std::vector<OfferedType> offered = OfferedTypes(source.get());
    // Has to stop the test on a mismatch: the loop below uses the offered index on expected and
    // fourccs, and extra pins would read past their ends.
    ASSERT_EQ(c.expected.size(), offered.size());
    for (size_t i = 0; i < offered.size(); ++i) {
      EXPECT_TRUE(IsEqualGUID(c.expected[i].major, offered[i].major)) << "pin " << i;
      if (c.fourccs.empty())
        EXPECT_TRUE(IsEqualGUID(c.expected[i].subtype, offered[i].subtype)) << "pin " << i;
      else
        EXPECT_TRUE(IsFourccSubtype(offered[i].subtype, c.fourccs[i])) << "pin " << i;
    }
    // All cases share one graph, so each source leaves it before the next file is added.
    EXPECT_EQ(S_OK, graph_->RemoveFilter(source.get()));
  }
}

TEST_F(SourceFilterTest, EnumeratorsFollowTheEnumerationContract) {
  Ref<IBaseFilter> source;
  ASSERT_EQ(S_OK, AddSource(graph_.get(), vktest::TestMedia("h264_aac.mp4"), source.Out()));
  Ref<IEnumPins> pins;
  ASSERT_EQ(S_OK, source->EnumPins(pins.Out()));

  IPin* batch[3] = {};
  // The refused call must also leave the position alone, as the next one still expects both pins.
  EXPECT_EQ(E_POINTER, pins->Next(2, batch, nullptr)) << "several pins need a count";
  ULONG fetched = 0;
  // The file has two pins, so asking for three gives both, a count of 2 and S_FALSE.
  EXPECT_EQ(S_FALSE, pins->Next(3, batch, &fetched));
  ASSERT_EQ(2u, fetched);
  // Next hands over a counted reference for each pin, and these raw pointers have no owner to
  // release them.
  for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();

  EXPECT_EQ(S_OK, pins->Reset());
  // Moves past the video pin, so both the original and its clone should give the audio pin next.
  EXPECT_EQ(S_OK, pins->Skip(1));
  Ref<IEnumPins> clone;
  ASSERT_EQ(S_OK, pins->Clone(clone.Out()));
  Ref<IPin> second, cloneSecond;
  EXPECT_EQ(S_OK, pins->Next(1, second.Out(), nullptr));
  EXPECT_EQ(S_OK, clone->Next(1, cloneSecond.Out(), nullptr)) << "the clone keeps the position";
  // Both enumerators must hand out the same pin object, not two objects for one pin.
  EXPECT_EQ(second.get(), cloneSecond.get());
  EXPECT_EQ(S_FALSE, pins->Skip(1));

  Ref<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, second->EnumMediaTypes(types.Out()));
  // With a single type, skipping two runs off the end; the Reset that follows puts the position
  // back before the clone copies it.
  EXPECT_EQ(S_FALSE, types->Skip(2));
  EXPECT_EQ(S_OK, types->Reset());
  Ref<IEnumMediaTypes> typesClone;
  ASSERT_EQ(S_OK, types->Clone(typesClone.Out()));
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(S_OK, typesClone->Next(1, &type, nullptr));
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, type->majortype));
  // The format block is read as WAVEFORMATEX only if it is large enough; a shorter one gives null
  // and stops the test at the assertion.
  const auto* wave = type->cbFormat >= sizeof(WAVEFORMATEX)
                         ? reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)
                         : nullptr;
  ASSERT_NE(nullptr, wave);
  EXPECT_EQ(44100u, wave->nSamplesPerSec);
  DeleteMediaType(type);

  // The enumerators keep the filter alive after everyone else let go of it.
  source.Reset();
  graph_.Reset();
  PIN_INFO info{};
  ASSERT_EQ(S_OK, second->QueryPinInfo(&info));
  EXPECT_EQ(PINDIR_OUTPUT, info.dir);
  EXPECT_EQ(std::u16string(u"Audio"), std::u16string(info.achName));
  // QueryPinInfo returns the owning filter with a reference added, which the caller must release.
  info.pFilter->Release();
}

TEST_F(SourceFilterTest, UnusableFilesAreRefusedWithTheirReason) {
  const struct {
    const char* what;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"missing", vktest::TestMedia("no_such_file.avi"), HRESULT_FROM_WIN32_FILE_NOT_FOUND},
      {"not media", vktest::TestMedia("not_media.avi"), VFW_E_UNKNOWN_FILE_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null marker that is never dereferenced: it shows that a refused file makes AddSource
    // write null, which a pointer starting at null could not prove.
    IBaseFilter* source = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_EQ(c.expected, AddSource(graph_.get(), c.path, &source));
    EXPECT_EQ(nullptr, source);
    Ref<IBaseFilter> found;
    // A refusal must not leave a filter of this name behind in the graph.
    EXPECT_TRUE(FAILED(graph_->FindFilterByName(u"Source Filter", found.Out())));
  }
}

}  // namespace
}  // namespace dshowtest
