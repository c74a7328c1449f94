// The sample tables of an MP4/MOV movie header, read by us instead of the demuxer, which on
// opening turns every sample of every track into an index entry (of a two-hour film, most of
// the open). Two uses: the packets of a video track exactly as the demuxer would read them,
// and a copy of the header with every track's tables cut to their first chunks, which the
// demuxer can open in the time of a short file's (the engine then reads the packets itself).
//
// Only for plain tracks, where the tables alone tell every packet: one sample description,
// not encrypted, an edit that only shifts the track (TrackOnlyShifts), sizes per sample, and
// tables that agree with each other and with the file's size. Anything else answers false and
// the demuxer reads the file as before.
//
// Threading: free functions with no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/mp4_tables.h"
#include "engine/packet_list.h"

namespace vkp::engine {

// Whether the caller has already found the track plain (Mp4TrackIsPlain walks all samples).
enum class Mp4Plainness { Unknown, Known };

// The packets of track `trackId` (AVStream::id) of `header`, in decode order, as the demuxer
// gives them (its plain reading of the edit: timestamps shifted back by the edit's start);
// false when the track is not plain or its tables do not add up within `fileSize` bytes.
bool Mp4TrackPackets(const MovieHeader& header, int trackId, uint64_t fileSize, PacketList* list,
                     Mp4Plainness plainness = Mp4Plainness::Unknown);

// Whether track `trackId` of `header` is one Mp4TrackPackets reads.
bool Mp4TrackIsPlain(const MovieHeader& header, int trackId);

// Whether track `trackId` of `header` lists its sync samples. Without the table every sample
// is a keyframe, which only an intra-only codec makes true; for any other the table is lost,
// and the demuxer's reading of the damage is kept.
bool Mp4TrackListsSyncSamples(const MovieHeader& header, int trackId);

// The place among the movie's tracks of the first one whose handler is video, -1 when there is
// none: the index of the stream the demuxer makes of it, as it makes one per track in order
// (unless a box before the tracks makes a stream too, as cover art may).
int FirstVideoTrackOrder(const MovieHeader& header);

// Four bytes of the movie header to show in place of the file's: at `offset` from the start of
// the header's body.
struct HeaderPatch {
  uint64_t offset;
  uint8_t bytes[4];
};

// The patches that cut every track's sample tables of `header` to the chunks that hold its
// first `keptSamples` samples (or all of them). The counts of entries shrink, the boxes keep
// their sizes: the demuxer skips the entries it is not told of. A track whose tables do not
// add up is left as it is, for the demuxer to judge. False when a table holds what makes the
// demuxer refuse the file (a sample size past 2^31): the header is then shown as it is.
bool CutSampleTables(const MovieHeader& header, uint32_t keptSamples,
                     std::vector<HeaderPatch>* patches);

}  // namespace vkp::engine
