// DirectShow subset for Linux: media-type records, the interfaces the component calls and
// the identifiers it uses. Interfaces keep their documented method order. Written from the
// documented behaviour, not from any SDK header.
#pragma once

#include "vkplatform/com.h"

using REFERENCE_TIME = LONGLONG;  // 100-ns units
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;
using BSTR = WCHAR*;

// ---- identifiers (defined in the platform library) ----------------------------------------
extern "C" {
// In a partial media type, GUID_NULL as major type, subtype or format type leaves that part open.
extern const GUID GUID_NULL;
extern const CLSID CLSID_FilterGraph, CLSID_SampleGrabber, CLSID_NullRenderer;
extern const IID IID_IDispatch, IID_IPersist, IID_IGraphBuilder, IID_IFilterGraph,
    IID_IMediaControl, IID_IMediaSeeking, IID_IMediaEvent, IID_IMediaEventEx, IID_IMediaFilter,
    IID_IBaseFilter, IID_IPin, IID_IEnumPins, IID_IEnumMediaTypes, IID_IMediaSample,
    IID_ISampleGrabber, IID_ISampleGrabberCB;
extern const GUID MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Stream;
// Despite its name, RGB24 stores each pixel as blue, green, red.
extern const GUID MEDIASUBTYPE_RGB24, MEDIASUBTYPE_PCM, MEDIASUBTYPE_Avi,
    MEDIASUBTYPE_MPEG1System, MEDIASUBTYPE_MPEG2_PROGRAM;
// formattype says what pbFormat points at: a VIDEOINFOHEADER, a WAVEFORMATEX or nothing. Test it
// before casting the block.
extern const GUID FORMAT_VideoInfo, FORMAT_WaveFormatEx, FORMAT_None;
// These select the unit of IMediaSeeking's positions: 100-ns units for TIME_FORMAT_MEDIA_TIME,
// frame numbers for TIME_FORMAT_FRAME.
extern const GUID TIME_FORMAT_NONE, TIME_FORMAT_FRAME, TIME_FORMAT_MEDIA_TIME;
}

// ---- DirectShow result and event codes ----------------------------------------------------
#define VFW_S_STATE_INTERMEDIATE VK_HR(0x00040237)
// The codes from here on have the top bit set and fail SUCCEEDED. VFW_S_STATE_INTERMEDIATE does
// not, so a state change still under way has to be tested for by value.
#define VFW_E_INVALIDMEDIATYPE VK_HR(0x80040200)
#define VFW_E_NOT_CONNECTED VK_HR(0x80040209)
#define VFW_E_NO_ACCEPTABLE_TYPES VK_HR(0x80040207)
#define VFW_E_ALREADY_CONNECTED VK_HR(0x80040204)
#define VFW_E_NOT_STOPPED VK_HR(0x80040224)
#define VFW_E_CANNOT_CONNECT VK_HR(0x80040217)
#define VFW_E_CANNOT_RENDER VK_HR(0x80040218)
#define VFW_E_NOT_IN_GRAPH VK_HR(0x8004025F)
#define VFW_E_UNKNOWN_FILE_TYPE VK_HR(0x80040240)
#define VFW_E_UNSUPPORTED_STREAM VK_HR(0x80040265)
#define VFW_E_INVALID_FILE_FORMAT VK_HR(0x8004022F)
#define VFW_E_TIME_EXPIRED VK_HR(0x80040249)
#define VFW_E_NO_TIME_FORMAT_SET VK_HR(0x80040251)
#define VFW_E_WRONG_STATE VK_HR(0x80040227)
#define VFW_E_DUPLICATE_NAME VK_HR(0x8004028A)

// The events that end playback. None is 0, which leaves 0 for WaitForCompletion to report that the
// wait ran out first.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

// ---- records ------------------------------------------------------------------------------
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  // Assigning one record to another copies only this pointer, and both would then free the same
  // block. A real copy needs its own block of cbFormat bytes and a reference on pUnk if that is
  // not null.
  BYTE* pbFormat;  // CoTaskMemAlloc'ed, owned by the record
};

// right and bottom lie just outside the area, so the width is right - left: 0 to 640 is 640
// pixels.
struct RECT {
  LONG left, top, right, bottom;
};

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For RGB, a positive height means the bottom row comes first in memory, a negative one the top
  // row. Rows are padded to 4 bytes: 101 pixels of 24 bits take 303 bytes and occupy 304.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  // Bytes per sample frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4, and at 44100 Hz
  // nAvgBytesPerSec is 176400.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
// The fields add up to 18 bytes; without the 2-byte packing the DWORDs' alignment would round the
// size up to 20 and break the match with format blocks laid out elsewhere.
static_assert(sizeof(WAVEFORMATEX) == 18);
#define BI_RGB 0u
#define WAVE_FORMAT_PCM 1u

// Check that cbFormat covers this structure before reading pbFormat through it; the block may be
// longer, with palette or codec data behind the header.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // In 100-ns units: 25 frames per second is 400000.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Declared ahead because the records below point at interfaces whose methods in turn take those
// records.
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IEnumFilters;

struct PIN_INFO {
  IBaseFilter* pFilter;  // one reference, released by the caller
  PIN_DIRECTION dir;
  WCHAR achName[128];
};
struct FILTER_INFO {
  WCHAR achName[128];
  // Null while the filter is in no graph, so test it before releasing.
  IFilterGraph* pGraph;  // one reference, released by the caller
};

// The low two bits are one mode, not separate flags: incremental (3) contains the absolute bit
// (1). Mask with AM_SEEKING_PositioningBitsMask and compare the result.
enum AM_SEEKING_SEEKING_FLAGS : DWORD {
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
};
enum AM_SEEKING_SEEKING_CAPABILITIES : DWORD {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
};

// ---- interfaces ---------------------------------------------------------------------------
struct IEnumMediaTypes;

// A connection is begun on the output pin, whose Connect calls ReceiveConnection on the input pin.
// Disconnect ends only the side it is called on, so both pins need the call.
struct IPin : IUnknown {
  STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(Disconnect)() = 0;
  STDMETHOD(ConnectedTo)(IPin** pin) = 0;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) = 0;  // caller frees the format block
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) = 0;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) = 0;
  // The string is task memory that the caller frees with CoTaskMemFree.
  STDMETHOD(QueryId)(LPWSTR* id) = 0;
  // A refusal is S_FALSE, which passes SUCCEEDED; compare with S_OK.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** e) = 0;
  STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* count) = 0;
  STDMETHOD(EndOfStream)() = 0;
  STDMETHOD(BeginFlush)() = 0;
  STDMETHOD(EndFlush)() = 0;
  STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : IUnknown {
  // Returns S_FALSE when fewer than count pins were left, so a loop should run while the result is
  // S_OK. Each pin handed out carries a reference for the caller to release.
  STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumPins** e) = 0;
};

// Next hands out records made with CoTaskMemAlloc (format block too); the caller frees both.
struct IEnumMediaTypes : IUnknown {
  // Free pbFormat before the record itself, since the record holds the only pointer to it.
  STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumMediaTypes** e) = 0;
};

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* clsid) = 0;
};

struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() = 0;
  STDMETHOD(Pause)() = 0;
  STDMETHOD(Run)(REFERENCE_TIME start) = 0;
  STDMETHOD(GetState)(DWORD msTimeout, FILTER_STATE* state) = 0;
  // A null clock makes the filters run unsynchronised, as fast as data arrives, instead of at
  // playback speed.
  STDMETHOD(SetSyncSource)(IReferenceClock* clock) = 0;
  STDMETHOD(GetSyncSource)(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** e) = 0;
  STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) = 0;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) = 0;
  // The filter keeps the graph pointer without AddRef: the graph already holds the filter, and a
  // second reference would form a cycle that is never freed. A null graph means the filter is
  // leaving.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) = 0;
  STDMETHOD(QueryVendorInfo)(LPWSTR* info) = 0;
};

struct IFilterGraph : IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) = 0;
  STDMETHOD(RemoveFilter)(IBaseFilter* filter) = 0;
  STDMETHOD(EnumFilters)(IEnumFilters** e) = 0;
  STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) = 0;
  // Connects the two pins as they are, with no filter inserted between them, unlike
  // IGraphBuilder::Connect.
  STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(Reconnect)(IPin* pin) = 0;
  STDMETHOD(Disconnect)(IPin* pin) = 0;
  STDMETHOD(SetDefaultSyncSource)() = 0;
};

struct IGraphBuilder : IFilterGraph {
  // Intelligent connection: inserts the filters needed between out and in.
  STDMETHOD(Connect)(IPin* out, IPin* in) = 0;
  STDMETHOD(Render)(IPin* out) = 0;
  STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) = 0;
  STDMETHOD(AddSourceFilter)(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
  STDMETHOD(SetLogFile)(DWORD_PTR file) = 0;
  STDMETHOD(Abort)() = 0;
  STDMETHOD(ShouldOperationContinue)() = 0;
};

// These four methods hold their places in the virtual table even for callers that never use them:
// with IUnknown's three they fill slots 0 to 6, so IMediaControl::Run is slot 7.
struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* count) = 0;
  STDMETHOD(GetTypeInfo)(UINT index, DWORD lcid, void** info) = 0;
  STDMETHOD(GetIDsOfNames)(REFIID riid, void* names, UINT count, DWORD lcid, LONG* ids) = 0;
  STDMETHOD(Invoke)(LONG id, REFIID riid, DWORD lcid, WORD flags, void* params, void* result,
                    void* excepInfo, UINT* argErr) = 0;
};

struct IMediaControl : IDispatch {
  // May return S_FALSE while filters are still changing state; GetState with a timeout waits for
  // the change to finish.
  STDMETHOD(Run)() = 0;
  STDMETHOD(Pause)() = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* state) = 0;
  STDMETHOD(RenderFile)(BSTR file) = 0;
  STDMETHOD(AddSourceFilter)(BSTR file, IDispatch** unk) = 0;
  STDMETHOD(get_FilterCollection)(IDispatch** unk) = 0;
  STDMETHOD(get_RegFilterCollection)(IDispatch** unk) = 0;
  STDMETHOD(StopWhenReady)() = 0;
};

struct IMediaEvent : IDispatch {
  // A manual-reset event, signalled while the queue holds events. Owned by the graph.
  STDMETHOD(GetEventHandle)(OAEVENT* event) = 0;
  // Each event fetched must be given back through FreeEventParams with the same code and
  // parameters, as these can own memory or references.
  STDMETHOD(GetEvent)(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* code) = 0;
  STDMETHOD(CancelDefaultHandling)(LONG code) = 0;
  STDMETHOD(RestoreDefaultHandling)(LONG code) = 0;
  STDMETHOD(FreeEventParams)(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaSeeking : IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* caps) = 0;
  // Reads the wanted bits from *caps and leaves those available. S_FALSE means only some are, so
  // SUCCEEDED alone does not prove the full set.
  STDMETHOD(CheckCapabilities)(DWORD* caps) = 0;
  STDMETHOD(IsFormatSupported)(const GUID* format) = 0;
  STDMETHOD(QueryPreferredFormat)(GUID* format) = 0;
  STDMETHOD(GetTimeFormat)(GUID* format) = 0;
  STDMETHOD(IsUsingTimeFormat)(const GUID* format) = 0;
  STDMETHOD(SetTimeFormat)(const GUID* format) = 0;
  STDMETHOD(GetDuration)(LONGLONG* duration) = 0;
  STDMETHOD(GetStopPosition)(LONGLONG* stop) = 0;
  STDMETHOD(GetCurrentPosition)(LONGLONG* current) = 0;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                               const GUID* sourceFormat) = 0;
  // Each position has its own mode. To jump to 2 s in media time and keep the stop position, pass
  // 20000000 with AbsolutePositioning and a stop mode of NoPositioning.
  STDMETHOD(SetPositions)(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                          DWORD stopFlags) = 0;
  STDMETHOD(GetPositions)(LONGLONG* current, LONGLONG* stop) = 0;
  STDMETHOD(GetAvailable)(LONGLONG* earliest, LONGLONG* latest) = 0;
  STDMETHOD(SetRate)(double rate) = 0;
  STDMETHOD(GetRate)(double* rate) = 0;
  STDMETHOD(GetPreroll)(LONGLONG* preroll) = 0;
};

struct IMediaSample : IUnknown {
  // The pointer stays good only while the caller holds the sample. GetSize is the buffer's
  // capacity; GetActualDataLength is how much of it is filled.
  STDMETHOD(GetPointer)(BYTE** buffer) = 0;
  STDMETHOD_(LONG, GetSize)() = 0;
  STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Yes is S_OK and no is S_FALSE, here and in IsPreroll and IsDiscontinuity, so SUCCEEDED cannot
  // tell them apart.
  STDMETHOD(IsSyncPoint)() = 0;
  STDMETHOD(SetSyncPoint)(BOOL sync) = 0;
  STDMETHOD(IsPreroll)() = 0;
  STDMETHOD(SetPreroll)(BOOL preroll) = 0;
  STDMETHOD_(LONG, GetActualDataLength)() = 0;
  STDMETHOD(SetActualDataLength)(LONG length) = 0;
  // S_FALSE with a null record means the type has not changed since the last sample; a record that
  // is returned is the caller's to free.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** mt) = 0;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(IsDiscontinuity)() = 0;
  STDMETHOD(SetDiscontinuity)(BOOL discontinuity) = 0;
  STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
  STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
};

struct ISampleGrabberCB : IUnknown {
  STDMETHOD(SampleCB)(double sampleTime, IMediaSample* sample) = 0;
  // Runs on the streaming thread and holds up the stream until it returns. sampleTime is in
  // seconds, and the buffer must be copied if it is needed after the call.
  STDMETHOD(BufferCB)(double sampleTime, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown {
  STDMETHOD(SetOneShot)(BOOL oneShot) = 0;
  STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(SetBufferSamples)(BOOL buffer) = 0;
  // Needs SetBufferSamples(TRUE) beforehand. Call it with a null buffer for the size, then again
  // with the memory. The size is in bytes despite the LONG pointer: 640x480 in RGB24 is 921600.
  STDMETHOD(GetCurrentBuffer)(LONG* size, LONG* buffer) = 0;
  STDMETHOD(GetCurrentSample)(IMediaSample** sample) = 0;
  // which 0 selects SampleCB, 1 BufferCB. The grabber AddRefs the callback and releases it
  // when it is replaced or the grabber goes away, as on Windows.
  STDMETHOD(SetCallback)(ISampleGrabberCB* callback, LONG which) = 0;
};
