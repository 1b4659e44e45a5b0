// The native half of the Python package: an open record per File object,
// pictures and samples copied into numpy arrays, the library's messages
// turned into exceptions. The pure-Python layer (tarvok/__init__.py) builds
// the public API over it.
//
// Threads: the GIL is released for every call into the library, and each
// File has a mutex taken after the GIL is given up, so that one File used
// from two threads is serialised while separate Files decode in parallel.
// The library sends its messages on the calling thread, so they are kept per
// thread and belong to the call that failed.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "tarvok.h"

namespace py = pybind11;

namespace {

thread_local std::string t_message;

int Capture_Message(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  t_message = text;
  return n;
}

// The message of the failed call on this thread (the process-wide text when
// the library sent none through the record).
std::string Message(const char *fallback) {
  if (!t_message.empty()) return t_message;
  const char *text = tarvokGetLastErrString();
  return text != nullptr && text[0] != 0 ? std::string(text) : std::string(fallback);
}

// Raises tarvok.Error (the pure-Python layer defines it) with the message.
[[noreturn]] void Raise(const std::string &message) {
  const py::object error = py::module_::import("tarvok").attr("Error");
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

enum class layout { planar, packed, rgb, none };

layout Layout_Of(uint32_t fourcc) {
  switch (fourcc) {
    case TARVOK_FOURCC('I', '4', '2', '0'):
    case TARVOK_FOURCC('Y', 'V', '1', '2'):
      return layout::planar;
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'):
      return layout::packed;
    case TARVOK_FOURCC('B', 'G', 'R', '3'):
    case TARVOK_FOURCC('R', '5', '5', '5'):
    case TARVOK_FOURCC('R', '5', '6', '5'):
    case TARVOK_FOURCC('B', 'G', 'R', 'A'):
    case TARVOK_FOURCC('B', 'G', 'R', '4'):
    case TARVOK_FOURCC('R', '3', '2', 'C'):
      return layout::rgb;
    default:
      return layout::none;
  }
}

size_t Rgb_Pixel_Bytes(uint32_t fourcc) {
  switch (fourcc) {
    case TARVOK_FOURCC('B', 'G', 'R', '3'):
      return 3;
    case TARVOK_FOURCC('R', '5', '5', '5'):
    case TARVOK_FOURCC('R', '5', '6', '5'):
      return 2;
    default:
      return 4;
  }
}

// The record's fields that the pure-Python layer describes a file with.
py::dict Record_Fields(const tarvokInfo &i) {
  py::dict d;
#define FIELD(name) d[#name] = i.name
  FIELD(system_type);
  FIELD(format_class);
  FIELD(fast_open);
  FIELD(video_stream_mask);
  FIELD(video_stream_count);
  FIELD(video_stream);
  FIELD(audio_stream_mask);
  FIELD(audio_stream_count);
  FIELD(ac3_stream_mask);
  FIELD(ac3_stream_count);
  FIELD(lpcm_stream_mask);
  FIELD(lpcm_stream_count);
  FIELD(dts_stream_mask);
  FIELD(dts_stream_count);
  FIELD(sdds_stream_mask);
  FIELD(sdds_stream_count);
  FIELD(audio_stream);
  FIELD(has_video);
  FIELD(mpeg2_video);
  FIELD(horizontal_size);
  FIELD(vertical_size);
  FIELD(aspect_ratio_information);
  FIELD(frame_rate);
  FIELD(film_rate);
  FIELD(progressive_sequence);
  FIELD(chroma_format);
  FIELD(matrix_coefficients);
  FIELD(profile);
  FIELD(level);
  FIELD(gop_n);
  FIELD(gop_m);
  FIELD(gop_irregular);
  FIELD(bit_rate);
  FIELD(total_frames);
  FIELD(first_time);
  FIELD(end_time);
  FIELD(has_audio);
  FIELD(audio_kind);
  FIELD(sample_rate);
  FIELD(channels);
  FIELD(bits_per_sample);
  FIELD(bytes_per_sample);
  FIELD(audio_bit_rate);
  FIELD(samples_per_frame);
  FIELD(total_samples);
  FIELD(audio_first_time);
  FIELD(audio_end_time);
  FIELD(ac3_acmod);
  FIELD(ac3_lfeon);
  FIELD(output_fourcc);
  FIELD(threads);
  FIELD(picture_cache_bytes);
#undef FIELD
  return d;
}

// The package's records have the extension fields (threads, delivered).
void Init_Record(tarvokInfo *info, const std::string &path) {
  tarvokInfoInitExtended(info, sizeof *info);
  info->file_name = path.c_str();
  info->err_printf = Capture_Message;
}

class File {
 public:
  File(const std::string &path, bool full, const std::string &video_index,
       const std::string &audio_index, uint32_t fourcc, bool audio, int32_t threads,
       int32_t video_stream, int32_t audio_stream, uint64_t cache_bytes,
       const std::vector<std::string> &more, bool join)
      : path_(path), more_(more) {
    Init_Record(&info_, path_);
    // Files read after path as one stream: the rest of its VOB set, then `more`.
    for (const std::string &name : more_) more_names_.push_back(name.c_str());
    // AC-3 is decoded as the CLI decodes it: on request, which the package always makes.
    info_.flags = TARVOK_FLAG_EXTENDED | (fourcc != 0 ? TARVOK_FLAG_PICTURES : 0) |
                  (audio ? TARVOK_FLAG_AUDIO | TARVOK_FLAG_AC3 : 0) | TARVOK_FLAG_TS |
                  (join ? TARVOK_FLAG_JOIN : 0);
    info_.append_files = more_names_.empty() ? nullptr : more_names_.data();
    info_.append_count = static_cast<int32_t>(more_names_.size());
    info_.output_fourcc = fourcc;
    info_.fast_open = full ? 0 : 1;
    info_.threads = threads;
    info_.video_stream = video_stream;
    info_.audio_stream = audio_stream;
    info_.picture_cache_bytes = cache_bytes;
    int32_t result = 0;
    {
      py::gil_scoped_release release;
      t_message.clear();
      if (!video_index.empty() || !audio_index.empty()) {
        result = tarvokOpenMPEGIdx(&info_, audio_index.empty() ? nullptr : audio_index.c_str(),
                                   video_index.empty() ? nullptr : video_index.c_str(), 1);
      } else {
        result = tarvokOpenMPEG(&info_);
      }
    }
    if (result != 0) {
      const std::string message =
          Message(info_.format_class == 5 ? "transport streams are not supported"
                                          : "no MPEG-1 or MPEG-2 stream that can be opened");
      tarvokCloseMPEG(&info_);
      Raise(message);
    }
    open_ = true;
    picture_size_ = Picture_Size();
  }

  ~File() { Close(); }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  void Close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) tarvokCloseMPEG(&info_);
    open_ = false;
  }

  bool Is_Open() const { return open_; }

  // The files read as one stream, with their sizes.
  py::list Files() {
    py::list out;
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t size = 0;
    for (int32_t i = 0; const char *name = tarvokGetFile(&info_, i, &size); ++i) {
      out.append(py::make_tuple(std::string(name), size));
    }
    return out;
  }

  py::dict Record() {
    tarvokInfo copy;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      copy = info_;
    }
    if (!open_) Raise("the file is closed");
    return Record_Fields(copy);
  }

  // Frame n: the picture (empty without an output format) and the delivered
  // frame's description. The frame after the one delivered last costs one
  // picture's decoding (the library steps on), also when the calls of two
  // threads interleave: each asks for the frame it wants.
  py::object Frame(int32_t n) {
    py::array_t<uint8_t> picture(static_cast<py::ssize_t>(picture_size_));
    uint8_t *out = picture.mutable_data();
    int32_t result = 0;
    tarvokFrameInfo delivered{};
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_) {
        result = -1;
      } else {
        t_message.clear();
        result = tarvokSeekFrame(&info_, n);
        if (result == 0) {
          Copy_Picture(out);
          delivered = info_.delivered;
        }
      }
    }
    if (result == -1) Raise("the file is closed");
    if (result == 2) throw py::index_error("frame " + std::to_string(n) + " is out of range");
    if (result != 0) Raise(Message("the frame cannot be decoded"));
    return py::make_tuple(picture, delivered.number, delivered.picture_type,
                          delivered.picture_structure, delivered.top_field_first,
                          delivered.repeat_first_field, delivered.progressive_frame,
                          delivered.time);
  }

  // Up to count samples from `start` (or, with start < 0, from the current
  // position), as an (n, channels) int16 array; fewer at the end.
  py::array_t<int16_t> Samples(int64_t start, int64_t count) {
    const int64_t channels = info_.channels > 0 ? info_.channels : 1;
    if (count < 0) count = 0;
    py::array_t<int16_t> pcm({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(channels)});
    auto *out = reinterpret_cast<uint8_t *>(pcm.mutable_data());
    int64_t got = 0;
    int failure = 0;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_) {
        failure = 2;
      } else if (info_.has_audio == 0 || (info_.flags & TARVOK_FLAG_AUDIO) == 0 ||
                 info_.bytes_per_sample <= 0) {
        failure = 3;
      } else {
        t_message.clear();
        const auto bytes = static_cast<int64_t>(info_.bytes_per_sample);
        const auto total = static_cast<int64_t>(info_.total_samples);
        bool seek = start >= 0;
        if (seek) next_sample_ = start;
        // Past the last sample there is nothing to deliver; the library would
        // call the request an error.
        while (next_sample_ >= 0 && next_sample_ < total && (got < count || seek)) {
          const auto want = static_cast<int32_t>(std::min<int64_t>(count - got, 1 << 20));
          int32_t n = 0;
          if (seek) {
            n = tarvokSeekSample(&info_, want > 0 ? out : nullptr, static_cast<uint32_t>(start),
                                 want);
          } else {
            n = tarvokGetNextSample(&info_, out + got * bytes, want);
          }
          seek = false;
          if (n < 0) {
            failure = 1;
            next_sample_ = -1;
            break;
          }
          got += n;
          next_sample_ += n;
          if (n == 0 || n < want) break;
        }
        if (next_sample_ < 0 && start < 0 && failure == 0) failure = 4;
      }
    }
    if (failure == 2) Raise("the file is closed");
    if (failure == 3) Raise("the file has no audio that is decoded");
    if (failure == 1) Raise(Message("the samples cannot be decoded"));
    if (failure == 4) Raise("no samples have been delivered yet");
    pcm.resize({static_cast<py::ssize_t>(got), static_cast<py::ssize_t>(channels)});
    return pcm;
  }

  void Save_Index(const std::string &video, const std::string &audio) {
    int32_t result = 0;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_) {
        result = -1;
      } else {
        t_message.clear();
        result = tarvokSaveIdx(&info_, audio.empty() ? nullptr : audio.c_str(),
                               video.empty() ? nullptr : video.c_str());
      }
    }
    if (result == -1) Raise("the file is closed");
    if (result != 0) Raise(Message("the indexes cannot be saved"));
  }

 private:
  size_t Picture_Size() const {
    const auto w = static_cast<size_t>(info_.horizontal_size);
    const auto h = static_cast<size_t>(info_.vertical_size);
    if (info_.has_video == 0) return 0;
    switch (Layout_Of(info_.output_fourcc)) {
      case layout::planar:
        return w * h + 2 * (w / 2) * (h / 2);
      case layout::packed:
        return 2 * w * h;
      case layout::rgb:
        return Rgb_Pixel_Bytes(info_.output_fourcc) * w * h;
      case layout::none:
        break;
    }
    return 0;
  }

  // The delivered picture, planes one after another in their memory order,
  // rows without padding, RGB rows top-down: the one copy a frame costs.
  void Copy_Picture(uint8_t *out) const {
    if (picture_size_ == 0) return;
    const auto w = static_cast<size_t>(info_.horizontal_size);
    const auto h = static_cast<size_t>(info_.vertical_size);
    auto rows = [&out](const uint8_t *base, size_t stride, size_t width, size_t count) {
      if (stride == width) {
        std::memcpy(out, base, width * count);
        out += width * count;
        return;
      }
      for (size_t r = 0; r < count; ++r, out += width) std::memcpy(out, base + r * stride, width);
    };
    switch (Layout_Of(info_.output_fourcc)) {
      case layout::planar:
        rows(info_.out_planes[0], static_cast<size_t>(info_.y_stride), w, h);
        rows(info_.out_planes[1], static_cast<size_t>(info_.uv_stride), w / 2, h / 2);
        rows(info_.out_planes[2], static_cast<size_t>(info_.uv_stride), w / 2, h / 2);
        break;
      case layout::packed:
        rows(info_.out_picture, static_cast<size_t>(info_.y_stride), 2 * w, h);
        break;
      case layout::rgb: {
        const auto stride = static_cast<size_t>(info_.rgb_stride);
        const size_t width = Rgb_Pixel_Bytes(info_.output_fourcc) * w;
        for (size_t r = 0; r < h; ++r, out += width) {
          std::memcpy(out, info_.out_picture + (h - 1 - r) * stride, width);
        }
        break;
      }
      case layout::none:
        break;
    }
  }

  std::string path_;
  std::vector<std::string> more_;
  std::vector<const char *> more_names_;
  tarvokInfo info_{};
  std::mutex mutex_;
  bool open_ = false;
  size_t picture_size_ = 0;
  int64_t next_sample_ = -1;  // the sample after the last one delivered; -1 before any
};

// The information query: what the file holds, without an open.
py::dict Probe(const std::string &path) {
  tarvokInfo info;
  Init_Record(&info, path);
  info.flags |= TARVOK_FLAG_TS;
  int32_t result = 0;
  {
    py::gil_scoped_release release;
    t_message.clear();
    result = tarvokGetInfo(&info);
  }
  if (result != 0) {
    Raise(Message(info.format_class == 5 ? "transport streams are not supported"
                                         : "no MPEG-1 or MPEG-2 stream found"));
  }
  return Record_Fields(info);
}

int32_t Stream_Seek(void *context, uint32_t low, uint32_t high) {
  const auto position = static_cast<off_t>(static_cast<uint64_t>(high) << 32 | low);
  return fseeko(static_cast<std::FILE *>(context), position, SEEK_SET) == 0 ? 0 : 1;
}

uint32_t Stream_Read(void *context, void *destination, uint32_t size) {
  return static_cast<uint32_t>(std::fread(destination, 1, size, static_cast<std::FILE *>(context)));
}

// The splitter's cut point for a time (27 MHz ticks after the first frame),
// the file read through the stream callbacks as a cutting host reads it.
py::dict Cut_Point(const std::string &path, int64_t ticks, bool full, bool audio) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Raise("Unable to open file " + path + " (" + std::strerror(errno) + ")");
  }
  tarvokInfo info;
  Init_Record(&info, path);
  info.fast_open = full ? 0 : 1;
  fseeko(file, 0, SEEK_END);
  const off_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);
  info.stream_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  info.stream_seek = Stream_Seek;
  info.stream_read = Stream_Read;
  int64_t found_time = 0, found_position = 0, start_time = 0, start_position = 0;
  std::string failure;
  bool has_audio = true;
  {
    py::gil_scoped_release release;
    t_message.clear();
    if (mpegSplitOpenFile(&info, file) != 0) {
      failure = Message(info.format_class == 5 ? "transport streams are not supported"
                                               : "no MPEG-1 or MPEG-2 stream found");
    } else if (audio && info.has_audio == 0) {
      has_audio = false;
    } else if (mpegSplitSeekTime(&info, ticks, &found_time, &found_position, &start_time,
                                 &start_position, file, audio ? 1 : 0) != 0) {
      failure = Message("no cut point found");
    }
  }
  py::dict d = Record_Fields(info);
  d["frame"] = info.delivered.number;
  mpegSplitClose(&info);
  std::fclose(file);
  if (!has_audio) Raise("there is no audio stream");
  if (!failure.empty()) Raise(failure);
  d["found_time"] = found_time;
  d["found_position"] = found_position;
  d["start_time"] = start_time;
  d["start_position"] = start_position;
  return d;
}

// A YUV picture (the bytes Copy_Picture lays out) as top-down RGB24, with
// libswscale's bicubic filter and the stream's matrix, limited range: the
// conversion the decoder library applies to its own RGB formats.
py::array_t<uint8_t> To_Rgb(const py::array_t<uint8_t, py::array::c_style> &picture,
                            uint32_t fourcc, int width, int height, int matrix_coefficients) {
  // The stream's matrix_coefficients code, as libavcodec passes it on.
  int matrix = SWS_CS_ITU601;
  if (matrix_coefficients == 1) matrix = SWS_CS_ITU709;
  if (matrix_coefficients == 4) matrix = SWS_CS_FCC;
  if (matrix_coefficients == 7) matrix = SWS_CS_SMPTE240M;
  AVPixelFormat source = AV_PIX_FMT_NONE;
  switch (fourcc) {
    case TARVOK_FOURCC('I', '4', '2', '0'):
    case TARVOK_FOURCC('Y', 'V', '1', '2'):
      source = AV_PIX_FMT_YUV420P;
      break;
    case TARVOK_FOURCC('Y', 'U', 'Y', '2'):
    case TARVOK_FOURCC('Y', 'U', 'Y', 'V'):
      source = AV_PIX_FMT_YUYV422;
      break;
    case TARVOK_FOURCC('U', 'Y', 'V', 'Y'):
      source = AV_PIX_FMT_UYVY422;
      break;
    default:
      throw py::value_error("not a YUV picture format");
  }
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  const size_t need = source == AV_PIX_FMT_YUV420P ? w * h + 2 * (w / 2) * (h / 2) : 2 * w * h;
  if (width <= 0 || height <= 0 || static_cast<size_t>(picture.size()) < need) {
    throw py::value_error("the picture is smaller than its size says");
  }
  py::array_t<uint8_t> rgb(
      {static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(w), static_cast<py::ssize_t>(3)});
  const uint8_t *in = picture.data();
  uint8_t *out = rgb.mutable_data();
  bool ok = false;
  {
    py::gil_scoped_release release;
    const uint8_t *planes[4] = {in, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    if (source == AV_PIX_FMT_YUV420P) {
      const uint8_t *second = in + w * h;
      const uint8_t *third = second + (w / 2) * (h / 2);
      const bool v_first = fourcc == TARVOK_FOURCC('Y', 'V', '1', '2');
      planes[1] = v_first ? third : second;
      planes[2] = v_first ? second : third;
      strides[0] = width;
      strides[1] = strides[2] = width / 2;
    } else {
      strides[0] = 2 * width;
    }
    SwsContext *scale = sws_getContext(width, height, source, width, height, AV_PIX_FMT_RGB24,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scale != nullptr) {
      const int *coefficients = sws_getCoefficients(matrix);
      sws_setColorspaceDetails(scale, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
      uint8_t *targets[4] = {out, nullptr, nullptr, nullptr};
      int target_strides[4] = {3 * width, 0, 0, 0};
      ok = sws_scale(scale, planes, strides, 0, height, targets, target_strides) > 0;
      sws_freeContext(scale);
    }
  }
  if (!ok) Raise("the picture cannot be converted to RGB");
  return rgb;
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "tarvok's native layer; use the tarvok module instead.";
  m.attr("PICTURE_CACHE_DEFAULT") = TARVOK_PICTURE_CACHE_DEFAULT;
  m.def("probe", &Probe, py::arg("path"));
  m.def("cut_point", &Cut_Point, py::arg("path"), py::arg("ticks"), py::arg("full"),
        py::arg("audio"));
  m.def("to_rgb", &To_Rgb, py::arg("picture"), py::arg("fourcc"), py::arg("width"),
        py::arg("height"), py::arg("matrix_coefficients"));
  m.def("fourcc", [](const std::string &text) -> uint32_t {
    if (text.size() != 4) return 0;
    const uint32_t code = TARVOK_FOURCC(text[0], text[1], text[2], text[3]);
    return Layout_Of(code) == layout::none ? 0 : code;
  });
  py::class_<File>(m, "File")
      .def(py::init<const std::string &, bool, const std::string &, const std::string &, uint32_t,
                    bool, int32_t, int32_t, int32_t, uint64_t, const std::vector<std::string> &,
                    bool>(),
           py::arg("path"), py::arg("full"), py::arg("video_index"), py::arg("audio_index"),
           py::arg("fourcc"), py::arg("audio"), py::arg("threads"), py::arg("video_stream"),
           py::arg("audio_stream"), py::arg("cache_bytes"), py::arg("more"), py::arg("join"))
      .def("files", &File::Files)
      .def("close", &File::Close)
      .def_property_readonly("is_open", &File::Is_Open)
      .def("record", &File::Record)
      .def("frame", &File::Frame, py::arg("n"))
      .def("samples", &File::Samples, py::arg("start"), py::arg("count"))
      .def("save_index", &File::Save_Index, py::arg("video"), py::arg("audio"));
}
