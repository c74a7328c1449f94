// Switches of the media platform that vkmult sets through the environment: the platform reads
// them when it is loaded, with the component, so each must be set before that.
#pragma once

namespace vkmult {

// --verbose: the platform writes why it refused a file or gave up a frame (and FFmpeg's own
// messages) to standard error.
void EnableVerboseLog();

// For a command that decodes a frame or two of each file (page, frame, info, probe): a
// decoder with a thread per core hands a packet to every thread before its first picture
// comes out, and each thread's start costs more than it saves over the few dozen pictures from
// a keyframe to the frame asked for. Fewer threads, unless VK_DECODER_THREADS says otherwise.
void UseFewDecoderThreads();

}  // namespace vkmult
