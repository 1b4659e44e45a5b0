"""Frame- and sample-accurate access to MPEG-1 and MPEG-2 files, as numpy arrays.

    import tarvok
    with tarvok.open("movie.vob") as f:
        print(len(f), f.info["frame_rate"])
        frame = f.frame(100)              # a Frame: frame.y, frame.u, frame.v, frame.rgb()
        for frame in f.frames(0, 250):    # linear delivery, cheap
            ...
        pcm = f.samples(48000, 4800)      # int16 array (n, channels)

Frames are numbered from 0 in display order; samples are counted per
channel. Every failure raises tarvok.Error with the library's message.
"""

from __future__ import annotations

import math
import os
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _native

__all__ = ["Error", "File", "Frame", "open", "probe", "cut_point", "FORMATS"]

#: The picture formats a file can be opened with.
FORMATS = ("I420", "YV12", "YUY2", "YUYV", "UYVY", "BGR3", "R555", "R565", "BGRA", "BGR4", "R32C")

_TICKS = 27_000_000  # the library's clock: 27 MHz


class Error(Exception):
    """A failure of the library: the message is the library's own."""


def _fourcc(format: Optional[str]) -> int:
    if format is None:
        return 0
    code = _native.fourcc(str(format).upper())
    if code == 0:
        raise ValueError(f"unknown picture format {format!r} (one of {', '.join(FORMATS)})")
    return code


def _cache_bytes(cache_mb: Optional[int]) -> int:
    """The picture cache budget in bytes: None the library's default, 0 none."""
    if cache_mb is None:
        return int(_native.PICTURE_CACHE_DEFAULT)
    cache_mb = int(cache_mb)
    if cache_mb < 0:
        raise ValueError("cache_mb must be 0 (no picture cache) or more")
    return cache_mb << 20


def _threads(threads: Optional[int]) -> int:
    # The library reads no environment; the host may, and this host does.
    if threads is None:
        text = os.environ.get("TARVOK_THREADS", "")
        try:
            threads = int(text) if text else 0
        except ValueError:
            raise ValueError(f"TARVOK_THREADS must be a whole number, not {text!r}") from None
    threads = int(threads)
    if threads < 0:
        raise ValueError("threads must be 0 (one per core) or more")
    return threads


def _open_failure(path: str, error: Error) -> Error:
    """The library's message, with the system's reason when the file itself is the problem."""
    message = str(error)
    if not os.path.exists(path):
        reason = "No such file or directory"
    elif os.path.isdir(path):
        reason = "a directory"
    elif not os.access(path, os.R_OK):
        reason = "Permission denied"
    else:
        return error
    if path not in message:
        message = f"{message}: {path}"
    return Error(f"{message} ({reason})")


# --- what a file holds, with the keys and values of `tarvok info --json` ---


def _rate_fraction(rate: float):
    if not rate > 0 or not math.isfinite(rate):
        return 0, 1
    whole = round(rate)
    if abs(rate - whole) < 1e-6:
        return int(whole), 1
    ntsc = round(rate * 1.001)
    if abs(rate * 1001.0 - ntsc * 1000.0) < 1e-3:
        return int(ntsc) * 1000, 1001
    scaled = round(rate * 1000.0)
    g = math.gcd(scaled, 1000)
    return scaled // g, 1000 // g


def _sample_aspect(r: Dict[str, Any]):
    w, h, code = r["horizontal_size"], r["vertical_size"], r["aspect_ratio_information"]
    num = den = 0
    if r["mpeg2_video"]:
        # MPEG-2 codes a display aspect ratio; the sample aspect follows from the size.
        dar = {1: None, 2: (4, 3), 3: (16, 9), 4: (221, 100)}
        if code == 1:
            num = den = 1
        elif code in dar and w > 0 and h > 0:
            num, den = dar[code][0] * h, dar[code][1] * w
    else:
        # MPEG-1 codes the pel aspect ratio (height over width of a pel), in 1/10000.
        pel = (0, 10000, 6735, 7031, 7615, 8055, 8437, 8935, 9157, 9815, 10255, 10695, 10950,
               11575, 12015)
        if 1 <= code <= 14:
            num, den = 10000, pel[code]
    if num > 0 and den > 0:
        g = math.gcd(num, den)
        num, den = num // g, den // g
    return num, den


def _number(value: float):
    """A float as `tarvok info --json` writes it: whole numbers as integers."""
    if not math.isfinite(value):
        return 0
    if value == math.trunc(value) and abs(value) < 1e15:
        return int(value)
    return value


_AC3_MODES = ("1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2")
_AC3_FRONTS = ("FL FR", "FC", "FL FR", "FL FR FC", "FL FR", "FL FR FC", "FL FR", "FL FR FC")
_AC3_REARS = ("", "", "", "", " BC", " BC", " SL SR", " SL SR")


def _channel_layout(r: Dict[str, Any]) -> str:
    """The channels of the delivered samples in their order, as ``tarvok info`` names them."""
    if not r["has_audio"]:
        return "none"
    if r["audio_kind"] != 5:
        return {1: "mono (FC)", 2: "stereo (FL FR)"}.get(r["channels"],
                                                         f"{r['channels']} channels")
    mode = r["ac3_acmod"] & 7
    lfe = "+LFE" if r["ac3_lfeon"] else ""
    return (f"{_AC3_MODES[mode]}{lfe} ({_AC3_FRONTS[mode]}{' LFE' if lfe else ''}"
            f"{_AC3_REARS[mode]})")


def _info(path: str, r: Dict[str, Any], index: str) -> Dict[str, Any]:
    rate = r["film_rate"] if r["film_rate"] > 0 else r["frame_rate"]
    video_seconds = r["total_frames"] / rate if rate > 0 else 0
    audio_seconds = r["total_samples"] / r["sample_rate"] if r["sample_rate"] > 0 else 0
    num, den = _sample_aspect(r)
    return {
        "file": path,
        "system_type": r["system_type"],
        "format_class": r["format_class"],
        "index": index,
        "video_stream_mask": r["video_stream_mask"],
        "video_stream_count": r["video_stream_count"],
        "video_stream": r["video_stream"],
        "audio_stream_mask": r["audio_stream_mask"],
        "audio_stream_count": r["audio_stream_count"],
        "ac3_stream_mask": r["ac3_stream_mask"],
        "ac3_stream_count": r["ac3_stream_count"],
        "lpcm_stream_mask": r["lpcm_stream_mask"],
        "lpcm_stream_count": r["lpcm_stream_count"],
        "dts_stream_mask": r["dts_stream_mask"],
        "dts_stream_count": r["dts_stream_count"],
        "sdds_stream_mask": r["sdds_stream_mask"],
        "sdds_stream_count": r["sdds_stream_count"],
        "audio_stream": r["audio_stream"],
        "has_video": r["has_video"],
        "mpeg2_video": r["mpeg2_video"],
        "width": r["horizontal_size"],
        "height": r["vertical_size"],
        "aspect_ratio_information": r["aspect_ratio_information"],
        "sample_aspect": f"{num}:{den}",
        "frame_rate": _number(r["frame_rate"]),
        "film_rate": _number(r["film_rate"]),
        "pulldown": r["film_rate"] > 0 and r["film_rate"] != r["frame_rate"],
        "progressive_sequence": r["progressive_sequence"],
        "chroma_format": r["chroma_format"],
        "profile": r["profile"],
        "level": r["level"],
        "gop_n": r["gop_n"],
        "gop_m": r["gop_m"],
        "gop_irregular": r["gop_irregular"],
        "bit_rate": _number(r["bit_rate"]),
        "total_frames": r["total_frames"],
        "video_duration": _number(video_seconds),
        "first_time": r["first_time"],
        "end_time": r["end_time"],
        "has_audio": r["has_audio"],
        "audio_kind": r["audio_kind"],
        "sample_rate": r["sample_rate"],
        "channels": r["channels"],
        "channel_layout": _channel_layout(r),
        "bits_per_sample": r["bits_per_sample"],
        "audio_bit_rate": r["audio_bit_rate"],
        "samples_per_frame": r["samples_per_frame"],
        "total_samples": r["total_samples"],
        "audio_duration": _number(audio_seconds),
        "audio_first_time": r["audio_first_time"],
        "audio_end_time": r["audio_end_time"],
    }


# --- frames ---

_TYPES = {1: "I", 2: "P", 3: "B"}


class Frame:
    """One delivered frame: its picture (an owned copy) and how it is shown.

    ``data`` holds the picture in the file's format, shaped by it: planar
    I420/YV12 ``(H*3/2, W)`` (Y rows, then the two chroma planes; ``y``, ``u``
    and ``v`` are views of the planes), packed YUY2/YUYV/UYVY ``(H, W, 2)``,
    BGR3 ``(H, W, 3)``, BGRA/BGR4/R32C ``(H, W, 4)``, R555/R565 ``(H, W)``
    uint16; rows top-down in every format.
    """

    __slots__ = ("data", "format", "width", "height", "number", "picture_type",
                 "picture_structure", "top_field_first", "repeat_first_field",
                 "progressive_frame", "ticks", "time", "_matrix")

    def __init__(self, data: np.ndarray, format: str, width: int, height: int, number: int,
                 picture_type: int, picture_structure: int, top_field_first: int,
                 repeat_first_field: int, progressive_frame: int, ticks: int, time: float,
                 matrix: int) -> None:
        self.data = data
        self.format = format
        self.width = width
        self.height = height
        #: display frame number, from 0
        self.number = number
        #: 'I', 'P' or 'B'
        self.picture_type = _TYPES.get(picture_type, "?")
        #: 3 a frame picture; 1 or 2: coded as two field pictures, top or bottom first
        self.picture_structure = picture_structure
        self.top_field_first = bool(top_field_first)
        self.repeat_first_field = bool(repeat_first_field)
        self.progressive_frame = bool(progressive_frame)
        #: display time in 27 MHz ticks, as the library keeps it
        self.ticks = ticks
        #: display time in seconds from the first frame
        self.time = time
        self._matrix = matrix

    def __repr__(self) -> str:
        return (f"<tarvok.Frame {self.number} {self.picture_type} {self.time:.6f} s "
                f"{self.width}x{self.height} {self.format}>")

    def _planes(self):
        if self.format not in ("I420", "YV12"):
            return None
        w, h = self.width, self.height
        flat = self.data.reshape(-1)
        y = flat[: w * h].reshape(h, w)
        c = (w // 2) * (h // 2)
        first = flat[w * h: w * h + c].reshape(h // 2, w // 2)
        second = flat[w * h + c: w * h + 2 * c].reshape(h // 2, w // 2)
        return (y, first, second) if self.format == "I420" else (y, second, first)

    def _packed(self, plane: int):
        # YUY2/YUYV: Y0 U Y1 V; UYVY: U Y0 V Y1.
        luma = 1 if self.format == "UYVY" else 0
        if plane == 0:
            return self.data[:, :, luma]
        chroma = self.data[:, :, 1 - luma]
        return chroma[:, 0::2] if plane == 1 else chroma[:, 1::2]

    def _no_picture(self) -> None:
        if not self.format:
            raise AttributeError("the file was opened with format=None: frames are only located")

    def _plane(self, index: int) -> np.ndarray:
        self._no_picture()
        planes = self._planes()
        if planes is not None:
            return planes[index]
        if self.format in ("YUY2", "YUYV", "UYVY"):
            return self._packed(index)
        raise AttributeError(f"a {self.format} picture has no Y, U or V plane; use rgb()")

    @property
    def y(self) -> np.ndarray:
        """The luma plane (H, W) uint8."""
        return self._plane(0)

    @property
    def u(self) -> np.ndarray:
        """The U (Cb) plane: (H/2, W/2) for 4:2:0, (H, W/2) for packed 4:2:2."""
        return self._plane(1)

    @property
    def v(self) -> np.ndarray:
        """The V (Cr) plane: (H/2, W/2) for 4:2:0, (H, W/2) for packed 4:2:2."""
        return self._plane(2)

    def rgb(self) -> np.ndarray:
        """The picture as (H, W, 3) uint8 RGB, top row first.

        RGB formats are the library's own conversion, reordered; YUV formats
        are converted the way the library converts its RGB formats (bicubic
        chroma, the stream's matrix, limited range).
        """
        self._no_picture()
        f = self.format
        if f in ("I420", "YV12", "YUY2", "YUYV", "UYVY"):
            return _native.to_rgb(np.ascontiguousarray(self.data).reshape(-1),
                                  _native.fourcc(f), self.width, self.height, self._matrix)
        if f in ("BGR3", "BGRA", "BGR4", "R32C"):
            return np.ascontiguousarray(self.data[:, :, 2::-1])
        pixels = self.data.astype(np.uint32)
        if f == "R565":
            r, g, b = (pixels >> 11) & 31, (pixels >> 5) & 63, pixels & 31
            out = np.stack([(r * 255 + 15) // 31, (g * 255 + 31) // 63, (b * 255 + 15) // 31], -1)
        else:
            r, g, b = (pixels >> 10) & 31, (pixels >> 5) & 31, pixels & 31
            out = np.stack([(r * 255 + 15) // 31, (g * 255 + 15) // 31, (b * 255 + 15) // 31], -1)
        return out.astype(np.uint8)


def _shape(format: str, width: int, height: int):
    if format in ("I420", "YV12"):
        # Y rows, then the chroma planes laid out in rows of the full width
        # when they fit so (the usual shape of such pictures in numpy).
        total = width * height + 2 * (width // 2) * (height // 2)
        return ((total // width, width) if total % width == 0 else (total,)), np.uint8
    if format in ("YUY2", "YUYV", "UYVY"):
        return (height, width, 2), np.uint8
    if format == "BGR3":
        return (height, width, 3), np.uint8
    if format in ("R555", "R565"):
        return (height, width), np.uint16
    return (height, width, 4), np.uint8


class File:
    """An open MPEG file; made by :func:`tarvok.open`.

    A File may be used from several threads: its calls are serialised. The
    library decodes without holding the GIL, so separate Files decode in
    parallel.
    """

    def __init__(self, path: Union[str, Sequence[str]], index: str, format: Optional[str],
                 audio: bool, threads: Optional[int], video_index: Optional[str],
                 audio_index: Optional[str], video_stream: int, audio_stream: int,
                 cache_mb: Optional[int] = None, join: bool = False) -> None:
        if isinstance(path, (list, tuple)):
            if not path:
                raise ValueError("give at least one file")
            names = [os.fspath(p) for p in path]
        else:
            names = [os.fspath(path)]
        path = names[0]
        if index not in ("fast", "full"):
            raise ValueError("index must be 'fast' or 'full'")
        if video_stream < 1 or audio_stream < 1:
            raise ValueError("stream numbers count from 1")
        self._path = path
        self._format = None if format is None else str(format).upper()
        code = _fourcc(self._format)
        from_index = video_index is not None or audio_index is not None
        try:
            self._native = _native.File(path, index == "full", os.fspath(video_index or ""),
                                        os.fspath(audio_index or ""), code, bool(audio),
                                        _threads(threads), int(video_stream), int(audio_stream),
                                        _cache_bytes(cache_mb), names[1:], bool(join))
        except Error as error:
            raise _open_failure(path, error) from None
        self._record = self._native.record()
        self._index = "index file" if from_index else (
            "fast" if self._record["fast_open"] else "full")

    # -- context manager and lifetime --

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the file and frees what the open allocated; harmless when closed."""
        self._native.close()

    @property
    def closed(self) -> bool:
        return not self._native.is_open

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self)} frames"
        return f"<tarvok.File {self._path!r} {state}>"

    # -- description --

    @property
    def path(self) -> str:
        return self._path

    @property
    def files(self) -> List[Tuple[str, int]]:
        """The files read as one stream, in order, each with its size in bytes."""
        return [(str(name), int(size)) for name, size in self._native.files()]

    @property
    def info(self) -> Dict[str, Any]:
        """What the file holds: the keys and values of ``tarvok info --json``."""
        described = _info(self._path, self._native.record(), self._index)
        described["files"] = [{"name": name, "size": size} for name, size in self.files]
        return described

    @property
    def format(self) -> Optional[str]:
        """The picture format frames are delivered in (None: frames are only located)."""
        return self._format

    @property
    def width(self) -> int:
        return self._record["horizontal_size"]

    @property
    def height(self) -> int:
        return self._record["vertical_size"]

    @property
    def frame_rate(self) -> float:
        """The rate at which delivered frames follow one another (24000/1001 under 3:2 pulldown)."""
        r = self._record
        return r["film_rate"] if r["film_rate"] > 0 else r["frame_rate"]

    @property
    def threads(self) -> int:
        """The video decoding threads asked of the library (0: one per core)."""
        return self._record["threads"]

    @property
    def cache_mb(self) -> int:
        """MiB of decoded pictures the file keeps for revisits and steps back (0: none)."""
        return self._record["picture_cache_bytes"] >> 20

    @property
    def sample_rate(self) -> int:
        return self._record["sample_rate"]

    @property
    def channels(self) -> int:
        return self._record["channels"]

    @property
    def total_samples(self) -> int:
        """Samples per channel."""
        return self._record["total_samples"]

    @property
    def has_video(self) -> bool:
        return bool(self._record["has_video"])

    @property
    def has_audio(self) -> bool:
        return bool(self._record["has_audio"])

    def __len__(self) -> int:
        """The number of frames (an estimate with the fast index)."""
        return self._record["total_frames"]

    # -- frames --

    def _frame(self, result) -> Frame:
        picture, number, ptype, structure, tff, rff, progressive, ticks = result
        first = self._record["first_time"]
        seconds = (ticks - first) / _TICKS if ticks >= 0 and first >= 0 else 0.0
        fmt = self._format or ""
        if fmt:
            shape, dtype = _shape(fmt, self.width, self.height)
            data = picture.view(dtype).reshape(shape)
        else:
            data = picture
        return Frame(data, fmt, self.width, self.height, number, ptype, structure, tff, rff,
                     progressive, ticks, seconds, self._record["matrix_coefficients"])

    def frame(self, n: int) -> Frame:
        """Frame n in display order (negative numbers count from the end).

        Raises IndexError outside the file's frames. Going forward a little
        decodes only the frames in between.
        """
        total = len(self)
        n = int(n)
        if n < 0:
            n += total
        if not 0 <= n < total:
            raise IndexError(f"frame {n} is out of range (the file has {total} frames)")
        return self._frame(self._native.frame(n))

    def __getitem__(self, n: int) -> Frame:
        return self.frame(n)

    def frames(self, start: int = 0, stop: Optional[int] = None) -> Iterator[Frame]:
        """Frames start, start+1, ... up to (not including) stop or the last frame.

        Linear delivery: after the first frame every step decodes only the next
        picture. Negative numbers count from the end; a start at or past the
        end gives no frames.
        """
        total = len(self)
        if start < 0:
            start += total
        if start < 0:
            raise IndexError(f"frame {start - total} is out of range (the file has {total} frames)")
        stop = total if stop is None else min(stop if stop >= 0 else stop + total, total)
        for n in range(start, stop):
            yield self._frame(self._native.frame(n))

    def __iter__(self) -> Iterator[Frame]:
        return self.frames()

    # -- audio --

    def samples(self, start: int, count: int) -> np.ndarray:
        """count samples from sample `start` as an int16 array (n, channels).

        Fewer come back at the end of the audio; the next call of
        :meth:`next_samples` goes on from there.
        """
        if start < 0 or count < 0:
            raise ValueError("start and count must not be negative")
        if start > 0xFFFFFFFF:
            raise ValueError("start is beyond the library's sample numbers")
        return self._native.samples(int(start), int(count))

    def next_samples(self, count: int) -> np.ndarray:
        """The count samples after the last ones delivered (int16, (n, channels))."""
        if count < 0:
            raise ValueError("count must not be negative")
        return self._native.samples(-1, int(count))

    # -- indexes --

    def save_index(self, video: Optional[str] = None, audio: Optional[str] = None) -> None:
        """Saves the full indexes (open with index="full") to index files.

        :func:`tarvok.open` with ``video_index=`` and ``audio_index=`` opens
        the file from them again without scanning.
        """
        if video is None and audio is None:
            raise ValueError("give a video index file, an audio index file or both")
        self._native.save_index(os.fspath(video or ""), os.fspath(audio or ""))


def open(path: Union[str, Sequence[str]], index: str = "fast", *, format: Optional[str] = "I420",
         audio: bool = True, threads: Optional[int] = None, video_index: Optional[str] = None,
         audio_index: Optional[str] = None, video_stream: int = 1, audio_stream: int = 1,
         cache_mb: Optional[int] = None, join: bool = False) -> File:
    """Opens an MPEG file.

    path: a file, or a list of files read one after another as one stream.
    join: with a file VTS_nn_m.VOB, the files m+1, ... of its VOB set in the
    same folder follow it (up to the last consecutive one present).

    index: "fast" (the default: the start and the end of the file are read, the
    frame count is estimated, seeks go by time stamps) or "full" (a scan of
    the whole file: exact counts and seeks, indexes that save_index can keep).
    format: the picture format of the frames (one of FORMATS), or None to
    locate frames without decoding pictures. audio: decode audio.
    threads: video decoding threads (0 one per core); unless given, the
    TARVOK_THREADS environment variable, else 0. video_index / audio_index:
    index files written by File.save_index (or ``tarvok index``); the file is
    then opened from them without scanning. video_stream / audio_stream: which
    stream of its kind, counted from 1. cache_mb: MiB of decoded pictures kept
    for revisits and steps back (None: the library's default, 64; 0: none);
    frames served from there are the same pictures.
    """
    return File(path, index, format, audio, threads, video_index, audio_index, video_stream,
                audio_stream, cache_mb, join)


def probe(path: str) -> Dict[str, Any]:
    """What the file holds, by the information query: nothing is indexed or left open.

    The keys are those of ``tarvok info --json`` that the query fills: the
    system type, format class, stream masks and counts, the audio format.
    """
    path = os.fspath(path)
    try:
        r = _native.probe(path)
    except Error as error:
        raise _open_failure(path, error) from None
    keys = ("system_type", "format_class", "video_stream_mask", "video_stream_count",
            "audio_stream_mask", "audio_stream_count", "ac3_stream_mask", "ac3_stream_count",
            "lpcm_stream_mask", "lpcm_stream_count", "dts_stream_mask", "dts_stream_count",
            "sdds_stream_mask", "sdds_stream_count", "has_video", "has_audio", "audio_kind",
            "sample_rate", "channels", "bits_per_sample", "audio_bit_rate", "samples_per_frame")
    out: Dict[str, Any] = {"file": path}
    out.update({k: r[k] for k in keys})
    return out


def cut_point(path: str, time: float, *, audio: bool = False, index: str = "fast") -> Dict[str, Any]:
    """Where to cut at `time` seconds after the first frame, as a cutting host asks it.

    Returns the frame found there (``frame``, its ``time`` in seconds and
    ``position``, the byte position its data is reached from) and the I
    picture its decoding starts from (``start_time``, ``start_position``).
    With audio=True the audio frame at that time (``frame`` is then None).
    """
    path = os.fspath(path)
    if index not in ("fast", "full"):
        raise ValueError("index must be 'fast' or 'full'")
    if not (time >= 0 and math.isfinite(time)):
        raise ValueError("time must be a number of seconds, not negative")
    try:
        r = _native.cut_point(path, round(time * _TICKS), index == "full", bool(audio))
    except Error as error:
        raise _open_failure(path, error) from None
    return {
        "frame": None if audio else r["frame"],
        "time": r["found_time"] / _TICKS,
        "position": r["found_position"],
        "start_time": r["start_time"] / _TICKS,
        "start_position": r["start_position"],
    }
