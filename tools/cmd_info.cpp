// vkmult info: the component, its format and what a file holds, as text or one JSON object.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "audio_duration.h"
#include "commands.h"

namespace vkmult {
namespace {

// Gathers everything about the component and an optional media file into one JSON object, then
// prints that object either as it is or as text. The text printer works from the JSON alone, so a
// key added, renamed or dropped while gathering must be matched there. Missing keys and null
// values carry meaning: no "file" key means that no path was given, no "width" means that no frame
// was measured, and a null "audio" means no sound track. Errors while reading the file are thrown,
// except for an unknown sound length or index source, which are reported as such.
struct InfoOptions {
  std::string path;
  bool json = false;
};

// The frame size and depth of frame 0, as the core hands it out.
struct FrameShape {
  int64_t width = 0, height = 0;
  int32_t bitsPerPixel = 0;
};

// Needs a file that has a frame 0; Describe calls it only for a video with at least one frame. It
// asks the core for the image and reads its dimensions, without converting any pixels.
FrameShape FirstFrameShape(const MultFile& file) {
  FrameShape shape;
  VkImageHandle image = 0;
  if (int64_t s = iVk_mult_frame_image_get(file.Handle(), 0, &image))
    throw std::runtime_error("cannot read frame 0 (status " + std::to_string(s) + ")\n" +
                             TakeErrors());
  if (int64_t s = iVk_image_dimensions_get(image, &shape.width, &shape.height, &shape.bitsPerPixel))
    throw std::runtime_error("frame 0 has no dimensions (status " + std::to_string(s) + ")\n" +
                             TakeErrors());
  return shape;
}

// The sound track's format, or null when the file has none.
nlohmann::json AudioFormat(const MultFile& file) {
  int32_t hasAudio = 0;
  if (int64_t s = iVk_mult_has_audio(file.Handle(), &hasAudio))
    throw std::runtime_error("no stream information (status " + std::to_string(s) + ")\n" +
                             TakeErrors());
  // Becomes a JSON null, which PrintText shows as "none".
  if (!hasAudio) return nullptr;
  uint64_t rate = 0, bits = 0, channels = 0;
  if (int64_t s = iVk_mult_audio_format_get(file.Handle(), &rate, &bits, &channels))
    throw std::runtime_error("cannot read the audio format (status " + std::to_string(s) + ")\n" +
                             TakeErrors());
  nlohmann::json audio = {{"sample_rate", rate}, {"bits_per_sample", bits}, {"channels", channels}};
  // A sound that cannot be seeked or read to its end still has its format: the length alone
  // is then unknown (null), and the rest of the information stands.
  try {
    // Measuring seeks and reads the sound through this same handle and leaves its position
    // anywhere, so nothing after this may rely on where the sound stands.
    audio["duration_ms"] = MeasureAudioDurationMs(file, file.DurationMs(), rate, bits, channels);
  } catch (const std::runtime_error&) {
    audio["duration_ms"] = nullptr;
  }
  return audio;
}

// Where the open just made took the frame index from: "container", "cache" (kept on disk by
// an earlier open), "pass" or "unknown" (no video, or a platform that does not tell).
std::string IndexSource(const std::string& path) {
  int32_t source = VK_MULT_INDEX_UNKNOWN;
  // The query goes by path, not by handle, so it must follow an open of that same path. A failure
  // here gives "unknown" rather than an error, because the source is only extra information.
  if (iVk_mult_index_source_get(path.c_str(), &source) != 0) return "unknown";
  switch (source) {
    case VK_MULT_INDEX_CONTAINER:
      return "container";
    case VK_MULT_INDEX_CACHE:
      return "cache";
    case VK_MULT_INDEX_PASS:
      return "pass";
    default:
      return "unknown";
  }
}

// Turns the short JSON word into a phrase for the text output. It returns string literals, so the
// pointer stays valid after the temporary argument is gone.
const char* IndexSourceText(const std::string& source) {
  if (source == "container") return "from the container's own index";
  if (source == "cache") return "from the index cache (kept by an earlier open)";
  if (source == "pass") return "from a pass over the file";
  return "unknown";
}

nlohmann::json Describe(const Plugin& plugin, const std::string& path) {
  const VkPluginInfo& info = plugin.Info();
  nlohmann::json out;
  // The three version numbers are joined with dots: major 1, minor 2 and update 3 give "1.2.3".
  out["component"] = {{"name", info.name},
                      {"version", std::to_string(info.major) + "." + std::to_string(info.minor) +
                                      "." + std::to_string(info.update)},
                      {"date", info.date},
                      {"description", info.description}};
  VkFilterInfo filter{};
  // When the format is not found, the key is left out and the command goes on; PrintText tests for
  // it before reading.
  if (vkFilterFind(kMultimediaFormatId, &filter) == 0) {
    out["format"] = {{"name", filter.name}, {"id", filter.formatId}, {"patterns", filter.patterns}};
  }
  // Without a path the description ends here, with no "file" key, and PrintText stops at the same
  // point.
  if (path.empty()) return out;

  RequireReadableFile(path);
  MultFile file(path);
  const uint64_t frames = file.FrameCount();
  out["file"] = path;
  out["video"] = file.HasVideo();
  out["frames"] = frames;
  out["pages"] = frames;
  out["duration_ms"] = file.DurationMs();
  out["frame_time_100ns"] = file.FrameTime();
  // A file without video, or with no frames, gets no size keys at all, rather than zeros.
  if (out["video"].get<bool>() && frames > 0) {
    const FrameShape shape = FirstFrameShape(file);
    out["width"] = shape.width;
    out["height"] = shape.height;
    out["bits_per_pixel"] = shape.bitsPerPixel;
  }
  out["audio"] = AudioFormat(file);
  // Asked while `file` is still open, after the constructor above has made the open that the
  // answer describes.
  out["index_source"] = IndexSource(path);
  return out;
}

// `d` is const, and operator[] on a const JSON object requires the key to exist. Keys that
// Describe may leave out are therefore tested with contains() first, while those it sets in every
// case are read directly.
void PrintText(const nlohmann::json& d) {
  const auto& c = d["component"];
  std::printf("component   %s %s (%s)\n  %s\n", c["name"].get<std::string>().c_str(),
              c["version"].get<std::string>().c_str(), c["date"].get<std::string>().c_str(),
              c["description"].get<std::string>().c_str());
  if (d.contains("format")) {
    const auto& f = d["format"];
    std::printf("format      %s, id %lld, patterns %s\n", f["name"].get<std::string>().c_str(),
                static_cast<long long>(f["id"].get<int64_t>()),
                f["patterns"].get<std::string>().c_str());
  }
  if (!d.contains("file")) return;
  std::printf("file        %s\n", d["file"].get<std::string>().c_str());
  std::printf("video       %s\n", d["video"].get<bool>() ? "yes" : "no");
  std::printf("frames      %llu\n", static_cast<unsigned long long>(d["frames"].get<uint64_t>()));
  std::printf("duration    %lld ms\n", static_cast<long long>(d["duration_ms"].get<int64_t>()));
  std::printf("frame time  %lld (100 ns)\n",
              static_cast<long long>(d["frame_time_100ns"].get<int64_t>()));
  // Width, height and depth are set together, so testing one of them covers all three.
  if (d.contains("width")) {
    std::printf("frame size  %lldx%lld, %d bits per pixel\n",
                static_cast<long long>(d["width"].get<int64_t>()),
                static_cast<long long>(d["height"].get<int64_t>()), d["bits_per_pixel"].get<int>());
  }
  std::printf("index       %s\n", IndexSourceText(d["index_source"].get<std::string>()));
  const auto& a = d["audio"];
  // "audio" is present whenever "file" is; only its value tells whether there is a sound track.
  if (a.is_null()) {
    std::printf("audio       none\n");
  } else {
    const uint64_t channels = a["channels"].get<uint64_t>();
    // A null length with a known format means that measuring failed, so the rate, depth and
    // channels are still printed.
    const std::string length = a["duration_ms"].is_null()
                                   ? "length unknown"
                                   : std::to_string(a["duration_ms"].get<int64_t>()) + " ms";
    std::printf("audio       %llu Hz, %llu bits, %llu channel%s, %s\n",
                static_cast<unsigned long long>(a["sample_rate"].get<uint64_t>()),
                static_cast<unsigned long long>(a["bits_per_sample"].get<uint64_t>()),
                static_cast<unsigned long long>(channels), channels == 1 ? "" : "s",
                length.c_str());
  }
}

}  // namespace

Command AddInfoCommand(CLI::App& app) {
  // Shared with the action below, so the parsed values are still there when it runs after this
  // function has returned.
  auto options = std::make_shared<InfoOptions>();
  auto* sub = app.add_subcommand(
      "info", "Show the component, its format and a file's frames, duration, size and audio");
  // Not required: an empty path is how Describe knows to report the component only.
  sub->add_option("file", options->path, "a media file (without it: the component only)");
  sub->add_flag("--json", options->json, "print one JSON object instead of text");
  return {sub,
          [options](const CommandContext& context) {
            // The whole description is built before anything is printed, so an exception while
            // reading the file leaves no half-written JSON or text from this command.
            const nlohmann::json description = Describe(context.plugin, options->path);
            if (options->json) {
              std::printf("%s\n", description.dump(2).c_str());
            } else {
              PrintText(description);
            }
            return 0;
          },
          true};
}

}  // namespace vkmult
